#include "engine/trigger_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "engine/numeric.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define BRANNOWICK_HAVE_MXCSR 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define BRANNOWICK_HAVE_SSE2 1
#endif

#define BRANNOWICK_INLINE [[gnu::always_inline]] inline

namespace engine {

namespace {

constexpr float kMaxInputGain = 5.0f;
constexpr float kMinInputGain = 1.0f;
constexpr double kFloorLevel = 0.003;            // raw level added to every threshold
constexpr std::int32_t kDefaultsCheckDelay = 1000;  // idle samples before the defaults check
constexpr double kSaveHoldMs = 900.0;
constexpr double kNoteOffDelayMs = 50.0;
constexpr std::int32_t kClockLimit = 100000000;  // idle clocks restart below this ...
constexpr std::int32_t kClockRestart = 400;      // ... from here
/// A conditioned sample is kept within this magnitude, so that sums of peaks
/// and detector.slope products stay finite whatever gain a host set.
constexpr float kLevelLimit = 1.0e9f;
constexpr double kMeterHoldMs = 100.0;
constexpr double kClipHoldMs = 10000.0;
/// Raw magnitude above which the lamp lights. Single precision, so that a raw
/// sample of 0.999 itself does not count as a clip.
constexpr float kClipLevel = 0.999f;
/// Below this raw magnitude no sample can clip (see feedMeterAndClip).
constexpr float kClipCandidate = 0.99f;
/// The largest float below kClipCandidate.
constexpr float kBelowClipCandidate = std::bit_cast<float>(std::bit_cast<std::uint32_t>(kClipCandidate) - 1u);

double product(float a, float b) { return static_cast<double>(a) * static_cast<double>(b); }

/// The next float toward minus infinity from a value that is not NaN or -inf.
float floatBelow(float value) {
    if (value == 0.0f) return -std::numeric_limits<float>::denorm_min();
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return std::bit_cast<float>(value > 0.0f ? bits - 1u : bits + 1u);
}

/// Flushes denormals to zero (FTZ and DAZ) for the life of one processing
/// call and restores the host's setting afterwards.
class DenormalGuard {
public:
#ifdef BRANNOWICK_HAVE_MXCSR
    DenormalGuard() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
#endif
};

}  // namespace

TriggerEngine::TriggerEngine(EngineHost& host) : host(host) {
    // Every other start value is in the field's declaration (engine_state.h).
    new (hostListStorage) vst::VstEvents{};
    sharedStrikeLevel.store(0, std::memory_order_relaxed);
}

void TriggerEngine::resetEngine() {
    settings.reset();
    commands.reset();
    detector.reset();
    calibration.reset();
    output.reset();
    indicators.reset();
    peakClockPending = false;
}

StrikeStage TriggerEngine::stage() const {
    if (!detector.strikeActive) return StrikeStage::Idle;
    if (detector.strikeHalfWave == 0) return StrikeStage::OnsetHalfWave;
    if (detector.strikeHalfWave == 1) return StrikeStage::SecondHalfWave;
    return StrikeStage::LaterHalfWaves;
}

// ---- the per-sample steps, inlined into the loop --------------------------------
//
// Only the rare branches (anything that calls the host or the editor, the
// per-crossing work, strike tracking) leave the loop. Every setting is read
// where the step reads it, after any host call before it, since a host call can
// write settings back through the parameter table.

BRANNOWICK_INLINE float TriggerEngine::conditionInput(float raw, float& rawMagnitude, float& gain) {
    // A host's NaN or infinity is taken as silence: it carries no level, and
    // letting it in would leave NaN in the detector.slope and the peak histories.
    float x = std::isfinite(raw) ? raw : 0.0f;
    rawMagnitude = std::fabs(x);
    if (settings.autoInput && settings.inputRefLevel < rawMagnitude) adaptInputGain(rawMagnitude);

    gain = settings.inputGain;
    // detector.floorOffset = 0.003 / settings.inputGain at every sample; the division only runs
    // when the gain (or the stored floor) changed since it last ran.
    if (std::bit_cast<std::uint32_t>(gain) != floorGainBits ||
        std::bit_cast<std::uint32_t>(detector.floorOffset) != floorValueBits) {
        detector.floorOffset = toFloat(kFloorLevel / static_cast<double>(gain));
        floorGainBits = std::bit_cast<std::uint32_t>(gain);
        floorValueBits = std::bit_cast<std::uint32_t>(detector.floorOffset);
    }
    if (settings.phaseInvert) x = -x;

    float y = toFloat(static_cast<double>(x) * static_cast<double>(gain));
    if (std::isnan(y)) y = 0.0f;  // a NaN gain from a host
    if (y > kLevelLimit) y = kLevelLimit;
    if (y < -kLevelLimit) y = -kLevelLimit;
    return y;
}

BRANNOWICK_INLINE void TriggerEngine::feedMeterAndClip(float level, float rawMagnitude, float gain) {
    if (indicators.vuLevel < level) meterRise(level);
    if (indicators.vuHoldCount > meterHoldLimit)
        meterExpire();
    else
        saturatingIncrement(indicators.vuHoldCount);

    if (indicators.clipOn) {
        saturatingIncrement(indicators.clipHoldCount);
        if (indicators.clipHoldCount > clipHoldLimit) clipHoldEnd();
        return;
    }
    // level / settings.inputGain > 0.999: with the gain the level was made with, the
    // quotient is within two roundings of the raw magnitude, so below 0.99 it
    // cannot clip and the division is skipped.
    const float nowGain = settings.inputGain;
    if (rawMagnitude < kClipCandidate && std::bit_cast<std::uint32_t>(nowGain) == std::bit_cast<std::uint32_t>(gain))
        return;
    if (level / nowGain > kClipLevel) clipStart();
}

BRANNOWICK_INLINE void TriggerEngine::advanceClocks() {
    ++detector.frameInBlock;
    if (detector.sinceCrossing < kSinceCrossingLimit) ++detector.sinceCrossing;
    if (!detector.strikeActive) {
        ++detector.maskClock;  // both clocks stay below kClockLimit + 1 (restart above)
        ++detector.idleClock;
    }
}

BRANNOWICK_INLINE void TriggerEngine::runCrosstalkWindows() {
    if (output.incomingHold) saturatingIncrement(output.incomingHoldCount);
    if (output.incomingHoldCount > crosstalkWindow) {
        sharedStrikeLevel.store(0, std::memory_order_relaxed);
        output.incomingHold = false;
        output.incomingHoldCount = 0;
    }
    if (detector.idleClock == crosstalkWindow)
        crosstalkWindowEnd();
    else if (sharedStrikeLevel.load(std::memory_order_relaxed) != 0)
        output.crosstalkGate = !output.ownNoteSent;
    else if (!output.ownNoteSent)
        output.crosstalkGate = false;
}

BRANNOWICK_INLINE bool TriggerEngine::onsetConditionsHold(float y, float a) {
    // All four conditions are pure; the mask, with its power function, goes last.
    return calibration.detectArmed && a > product(settings.noiseThreshold, settings.inputGain) + detector.floorOffset && product(detector.slope, y) > 0.0 &&
           retriggerMaskPasses(y);
}

BRANNOWICK_INLINE void TriggerEngine::trackSlope(float y, float a) {
    // A. Slope and dips.
    detector.slope = toFloat(static_cast<double>(y) - detector.prevSample);
    if (product(detector.slope, detector.prevSlope) < 0.0 && product(y, detector.slope) > 0.0) shiftDips(a);
}

BRANNOWICK_INLINE void TriggerEngine::analyseSample(float y, float a) {
    // B. Zero crossing; exact zeros count, so digital silence crosses at every sample.
    if ((detector.prevSample <= 0.0f && y >= 0.0f) || (detector.prevSample >= 0.0f && y <= 0.0f)) atZeroCrossing();

    // C. Running peak of the current half-wave; its time in ms is derived
    // only where it is used (peakTime).
    if (detector.peakHistory[0] < a) {
        detector.peakHistory[0] = a;
        peakClock = detector.idleClock;
        peakClockPending = true;
    }

    // D. Onset.
    if (!detector.strikeActive && onsetConditionsHold(y, a)) startStrike(y);

    // E. Tracking, from the onset sample on.
    if (detector.strikeActive) trackStrike(y, a);
}

void TriggerEngine::process(const float* const* inputs, float* const* outputs, int sampleFrames) {
    if (sampleFrames <= 0) return;
    DenormalGuard flushDenormals;

    blockLength = sampleFrames;
    const double scale = samplesPerMs;
    msScale = scale;
    // The limits below depend on the rate alone.
    const std::uint64_t scaleBits = std::bit_cast<std::uint64_t>(scale);
    if (!limitsKnown || scaleBits != limitsScaleBits) {
        limitsKnown = true;
        limitsScaleBits = scaleBits;
        crosstalkWindow = saturateToInt(static_cast<std::int64_t>(truncToInt(scale)) * 80);
        // trunc(50 ms + frame) - frame, taken for the first frame of a block:
        // the same delay at every frame, so that rounding cannot make it depend
        // on where the sample falls in its block. Never negative: a note-off
        // never comes before its note-on.
        noteOffDelay = std::max<std::int32_t>(
            0, saturateToInt(static_cast<std::int64_t>(truncToInt(scale * kNoteOffDelayMs + 1.0)) - 1));
        meterHoldLimit = countThreshold(scale * kMeterHoldMs);
        clipHoldLimit = countThreshold(scale * kClipHoldMs);
        deriveCalibrationLimits();
    }
    // The slots hold only the events forwarded for this block. One whose
    // deltaFrames lies beyond the block goes out at its last frame, so that
    // only the plug-in's own note-offs wait for later blocks.
    for (std::int32_t k = 0; k < output.eventCount; ++k) {
        vst::VstMidiEvent& event = output.eventSlots[static_cast<std::size_t>(k)];
        if (event.deltaFrames >= sampleFrames) event.deltaFrames = sampleFrames - 1;
    }
    nextPendingTime = pending.empty() ? std::numeric_limits<std::int64_t>::max() : pending.front().time;
    detector.frameInBlock = 0;

    // The first sample by whose end the earliest pending event is due.
    const auto dueSample = [this](std::int64_t time) {
        return time == std::numeric_limits<std::int64_t>::max() ? time : time - processedFrames - 1;
    };
    std::int64_t firstDueSample = dueSample(nextPendingTime);

    const float* left = inputs ? inputs[0] : nullptr;
    const float* right = inputs ? inputs[1] : nullptr;
    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        // Stretches where nothing but the signal state moves take the quiet
        // loop; it stops before the first sample that needs the full step, or
        // inside a crossing sample once the steps before the crossing are done.
        const std::int64_t quietEnd = std::min<std::int64_t>(sampleFrames, firstDueSample);
        bool atCrossing = false;
        float y = 0.0f;
        float a = 0.0f;
        if (quietPathEnabled && i < quietEnd) {
            i = runQuietSamples(left, right, i, static_cast<std::int32_t>(quietEnd), atCrossing, y, a);
            if (i >= sampleFrames) break;
        }

        if (!atCrossing) {
            sampleInBlock = i;
            // The idle clocks restart per sample rather than per block, so that
            // the block partition cannot move the restart.
            if (detector.maskClock > kClockLimit) detector.maskClock = kClockRestart;
            if (detector.idleClock > kClockLimit) detector.idleClock = kClockRestart;

            const float* channel = settings.swapInputs ? right : left;
            float rawMagnitude;
            float gain;
            y = conditionInput(channel ? channel[i] : 0.0f, rawMagnitude, gain);
            a = std::fabs(y);

            feedMeterAndClip(a, rawMagnitude, gain);
            if (commands.resetRequest && host.programsSettled()) runResetCommand();
            if (!commands.defaultsChecked && detector.maskClock > kDefaultsCheckDelay && host.programsSettled())
                runDefaultsCheck();
            if (commands.saveRequest && host.programsSettled()) runSaveCommand();
            advanceClocks();
            runCrosstalkWindows();
            trackSlope(y, a);
        }
        analyseSample(y, a);
        detector.prevSlope = detector.slope;
        detector.prevSample = y;

        // Events due by the end of this sample go to the host now.
        if (output.eventCount != 0 || i >= firstDueSample) {
            handOff(i);
            firstDueSample = dueSample(nextPendingTime);
        }
    }
    // The outputs are silent. Written after the loop, once every input sample
    // has been read, so that outputs which are the inputs themselves work.
    if (outputs) {
        if (outputs[0]) std::fill_n(outputs[0], sampleFrames, 0.0f);
        if (outputs[1]) std::fill_n(outputs[1], sampleFrames, 0.0f);
    }
    peakTime();  // no peak time is left in the block's sample rate
    processedFrames += sampleFrames;
}

std::int32_t TriggerEngine::runQuietSamples(const float* left, const float* right, std::int32_t from,
                                            std::int32_t to, bool& atCrossing, float& crossingSample,
                                            float& crossingLevel) {
    // The quiet loop covers samples at which the full step would only move
    // the clocks, the meter hold, the detector.slope, the dips and the running peak:
    // no strike, command, crosstalk hold, hand-off or host call. It keeps that
    // state in locals and stops, uncommitted, at the first sample that would
    // do more (a possible onset, a new meter or gain peak, a possible clip, a
    // counter limit), which the full step then takes. A crossing sample that
    // is otherwise quiet is taken up to the crossing (clocks, detector.slope, dips) and
    // handed on with `atCrossing` set. The settings are read once, at its
    // start: no host call happens inside, so only another thread can change
    // them meanwhile, and such a change lands at the next stretch or step.
    if (detector.strikeActive || commands.resetRequest || commands.saveRequest || indicators.clipOn || output.incomingHold || output.eventCount != 0 ||
        output.incomingHoldCount > crosstalkWindow)
        return from;
    const float* channel = settings.swapInputs ? right : left;
    if (!channel) return from;

    // Samples before a counter reaches the value at which the full step acts.
    const std::int64_t maskCount = detector.maskClock;
    const std::int64_t idle = detector.idleClock;
    const std::int64_t hold = indicators.vuHoldCount;
    std::int64_t count = static_cast<std::int64_t>(to) - from;
    count = std::min(count, kClockLimit - maskCount + 1);
    count = std::min(count, kClockLimit - idle + 1);
    if (!commands.defaultsChecked) count = std::min(count, kDefaultsCheckDelay - maskCount + 1);
    if (crosstalkWindow > idle) count = std::min(count, crosstalkWindow - idle - 1);
    count = std::min(count, kSinceCrossingLimit - static_cast<std::int64_t>(detector.sinceCrossing));
    count = std::min(count, std::min<std::int64_t>(meterHoldLimit, std::numeric_limits<std::int32_t>::max() - 1) - hold + 1);
    if (count <= 0) return from;

    // The floor of this gain, as the full step would derive it.
    const float gain = settings.inputGain;
    if (std::bit_cast<std::uint32_t>(gain) != floorGainBits ||
        std::bit_cast<std::uint32_t>(detector.floorOffset) != floorValueBits) {
        detector.floorOffset = toFloat(kFloorLevel / static_cast<double>(gain));
        floorGainBits = std::bit_cast<std::uint32_t>(gain);
        floorValueBits = std::bit_cast<std::uint32_t>(detector.floorOffset);
    }
    // -(x g) and (-x) g round alike, so the polarity goes into the gain.
    const double signedGain = settings.phaseInvert ? -static_cast<double>(gain) : static_cast<double>(gain);
    // Raw magnitudes up to here neither raise the automatic gain nor can clip.
    float rawLimit = kBelowClipCandidate;
    if (settings.autoInput) {
        const float reference = settings.inputRefLevel;
        if (reference < rawLimit) rawLimit = reference;
    }
    // The onset level as a float threshold: for a float level a and the
    // double floor F, a > F exactly when a > (the largest float not above F).
    const double onsetFloor = product(settings.noiseThreshold, gain) + detector.floorOffset;
    float onsetLevel = std::numeric_limits<float>::infinity();
    if (calibration.detectArmed && !std::isnan(onsetFloor)) {
        onsetLevel = toFloat(onsetFloor);
        if (static_cast<double>(onsetLevel) > onsetFloor) onsetLevel = floatBelow(onsetLevel);
    }
    MaskBound mask{};  // derived at the first possible onset
    bool maskKnown = false;
    // Above this level the full step raises the meter or limits the sample.
    const float levelLimit = std::min(indicators.vuLevel, kLevelLimit);
    bool gate = output.crosstalkGate;
    if (sharedStrikeLevel.load(std::memory_order_relaxed) != 0)
        gate = !output.ownNoteSent;
    else if (!output.ownNoteSent)
        gate = false;

    // The signal state in double, where every product below is exact.
    double previous = detector.prevSample;
    double previousSlope = detector.prevSlope;
    float peak = detector.peakHistory[0];
    // detector.sinceCrossing and detector.idleClock after the clocks of sample i: base + i + 1.
    const std::int32_t positionBase = detector.sinceCrossing - from;
    const std::int32_t clockBase = detector.idleClock - from;
    const std::int32_t last = from + static_cast<std::int32_t>(count);
    std::int32_t i = from;
#ifdef BRANNOWICK_HAVE_SSE2
    // Four samples at a time while all four are quiet and none crosses zero
    // or could start a strike; the first sample that is not goes to the
    // scalar loop below. Each lane is computed as the scalar loop computes it:
    // the conversions and the product round alike, a float difference rounds
    // as the double one narrowed, and "the exact product is positive" is "both
    // nonzero and of one sign".
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 zero = _mm_setzero_ps();
        const __m128 rawLimits = _mm_set1_ps(rawLimit);
        const __m128 levelLimits = _mm_set1_ps(levelLimit);
        const __m128 onsetLevels = _mm_set1_ps(onsetLevel);
        const __m128d gains = _mm_set1_pd(signedGain);
        const auto signsDiffer = [](__m128 u, __m128 v) {
            return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(_mm_xor_ps(u, v)), 31));
        };
        const auto shiftIn = [](__m128 v, float first) {
            return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(first));
        };
        while (last - i >= 4) {
            const __m128 raw = _mm_loadu_ps(channel + i);
            const __m128 rawQuiet = _mm_cmple_ps(_mm_and_ps(raw, magnitude), rawLimits);
            const __m128d low = _mm_mul_pd(_mm_cvtps_pd(raw), gains);
            const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(raw, raw)), gains);
            const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
            const __m128 a = _mm_and_ps(y, magnitude);
            const __m128 levelQuiet = _mm_cmple_ps(a, levelLimits);
            const __m128 before = shiftIn(y, static_cast<float>(previous));
            const __m128 yNonzero = _mm_cmpneq_ps(y, zero);
            const __m128 beforeNonzero = _mm_cmpneq_ps(before, zero);
            const __m128 crossing =
                _mm_or_ps(signsDiffer(before, y), _mm_cmpeq_ps(_mm_and_ps(yNonzero, beforeNonzero), zero));
            const __m128 slopes = _mm_sub_ps(y, before);
            const __m128 slopeNonzero = _mm_cmpneq_ps(slopes, zero);
            const __m128 awayFromZero = _mm_andnot_ps(signsDiffer(slopes, y), _mm_and_ps(slopeNonzero, yNonzero));
            const __m128 onset = _mm_and_ps(_mm_cmpgt_ps(a, onsetLevels), awayFromZero);
            const int stopBits = (~_mm_movemask_ps(_mm_and_ps(rawQuiet, levelQuiet)) & 0xF) |
                                 _mm_movemask_ps(_mm_or_ps(crossing, onset));
            const int taken = stopBits ? std::countr_zero(static_cast<unsigned>(stopBits)) : 4;
            if (taken == 0) break;
            const int takenBits = (1 << taken) - 1;

            const __m128 takenLanes =
                _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(taken)));
            // Dips: the detector.slope turns (both slopes nonzero, signs differ) while moving away from zero.
            const __m128 slopesBefore = shiftIn(slopes, static_cast<float>(previousSlope));
            const __m128 turning = _mm_and_ps(signsDiffer(slopes, slopesBefore),
                                              _mm_and_ps(slopeNonzero, _mm_cmpneq_ps(slopesBefore, zero)));
            int dipBits = _mm_movemask_ps(_mm_and_ps(turning, awayFromZero)) & takenBits;
            if (dipBits) {
                alignas(16) float levels[4];
                _mm_store_ps(levels, a);
                do {
                    const int lane = std::countr_zero(static_cast<unsigned>(dipBits));
                    dipBits &= dipBits - 1;
                    for (int k = 4; k > 0; --k) {
                        detector.dipPos[k] = detector.dipPos[k - 1];
                        detector.dipLevel[k] = detector.dipLevel[k - 1];
                    }
                    detector.dipPos[0] = positionBase + i + lane + 1;
                    detector.dipLevel[0] = levels[lane];
                } while (dipBits);
            }
            // The running peak: the last rise is the first lane holding the largest level.
            const __m128 takenLevels = _mm_and_ps(a, takenLanes);
            __m128 largest = _mm_max_ps(takenLevels, _mm_shuffle_ps(takenLevels, takenLevels, _MM_SHUFFLE(1, 0, 3, 2)));
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(2, 3, 0, 1)));
            const float top = _mm_cvtss_f32(largest);
            if (peak < top) {
                const int lane = std::countr_zero(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(a, largest)) & takenBits));
                peak = top;
                peakClock = clockBase + i + lane + 1;
                peakClockPending = true;
            }
            alignas(16) float samples[4];
            alignas(16) float slopeLanes[4];
            _mm_store_ps(samples, y);
            _mm_store_ps(slopeLanes, slopes);
            previous = samples[taken - 1];
            previousSlope = slopeLanes[taken - 1];
            i += taken;
            if (taken < 4) break;
        }
    }
#endif
    for (; i < last; ++i) {
        const float raw = channel[i];
        if (!(std::fabs(raw) <= rawLimit)) break;  // also a NaN or an infinity
        const float y = toFloat(static_cast<double>(raw) * signedGain);
        const float a = std::fabs(y);
        if (!(a <= levelLimit)) break;
        const double sample = y;
        // No crossing: both strictly of one sign (the product of two floats
        // is exact in double, so it is 0 only for a zero).
        const bool crossing = !(previous * sample > 0.0);
        const double slopeNow = toFloat(sample - previous);
        if (!crossing && a > onsetLevel && slopeNow * sample > 0.0) {
            if (!maskKnown) {
                mask = maskBound();
                maskKnown = true;
            }
            if (!mask.surelyFails(a)) break;
        }

        if (slopeNow * previousSlope < 0.0 && sample * slopeNow > 0.0) {
            for (int k = 4; k > 0; --k) {
                detector.dipPos[k] = detector.dipPos[k - 1];
                detector.dipLevel[k] = detector.dipLevel[k - 1];
            }
            detector.dipPos[0] = positionBase + i + 1;
            detector.dipLevel[0] = a;
        }
        if (crossing) {
            // The rest of this sample, from the crossing on, is the full step's.
            atCrossing = true;
            crossingSample = y;
            crossingLevel = a;
            detector.slope = static_cast<float>(slopeNow);
            ++i;
            break;
        }
        if (peak < a) {
            peak = a;
            peakClock = clockBase + i + 1;
            peakClockPending = true;
        }
        previousSlope = slopeNow;
        previous = sample;
    }

    const std::int32_t done = i - from;
    if (done == 0) return from;
    sampleInBlock = i - 1;
    detector.frameInBlock += done;
    detector.maskClock += done;
    detector.idleClock += done;
    indicators.vuHoldCount += done;
    detector.sinceCrossing = positionBase + i;
    output.crosstalkGate = gate;
    detector.peakHistory[0] = peak;
    if (!atCrossing) detector.slope = static_cast<float>(previousSlope);
    detector.prevSlope = static_cast<float>(previousSlope);
    detector.prevSample = static_cast<float>(previous);
    return atCrossing ? i - 1 : i;
}

void TriggerEngine::adaptInputGain(float magnitude) {
    settings.inputRefLevel = magnitude;
    double gain = 1.0 / static_cast<double>(magnitude);
    if (gain > kMaxInputGain) gain = kMaxInputGain;
    if (gain < kMinInputGain) gain = kMinInputGain;
    settings.inputGain = toFloat(gain);
    host.setParameterAutomated(kInputScaler, toFloat((static_cast<double>(settings.inputGain) - 1.0) * 0.25));
}

void TriggerEngine::runResetCommand() {
    if (!commands.resetRequest) return;
    const bool saveInterrupted = commands.saveRequest || commands.saveHoldCount > 0;
    resetEngine();
    if (host.hasEditor()) {
        for (int index = 0; index <= kSaveDefault; ++index) {
            host.setParameterAutomated(index, host.getParameter(index));
            host.updateDisplay();
        }
    }
    if (host.hasEditor()) {
        // A save cut short by the reset will not turn its button off itself.
        if (saveInterrupted) host.editorSetParameter(kSaveDefault, 0.0f);
        host.editorSetParameter(kReset, 0.0f);
    }
}

void TriggerEngine::runDefaultsCheck() {
    if (commands.defaultsChecked || detector.maskClock <= kDefaultsCheckDelay) return;
    commands.defaultsChecked = true;
    if (host.getParameter(kDefaultsLatch) == 0.0f) {
        host.readDefaults();
        host.setProgram(0);
    }
    host.setParameter(kDefaultsLatch, 1.0f);
}

void TriggerEngine::runSaveCommand() {
    if (!commands.saveRequest) return;
    if (commands.saveHoldCount == 0) host.writeDefaults();
    saturatingIncrement(commands.saveHoldCount);
    if (msScale * kSaveHoldMs < commands.saveHoldCount) {
        commands.saveRequest = false;
        commands.saveHoldCount = 0;
        if (host.hasEditor()) host.editorSetParameter(kSaveDefault, 0.0f);
    }
}

}  // namespace engine
