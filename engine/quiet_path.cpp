// The quiet-sample fast path: stretches of samples at which the full
// per-sample step (trigger_engine.cpp) would only move the clocks, the meter
// hold, the slope, the dips and the running peak. It gives the same state to
// the bit as the full step would; `setQuietPathEnabled(false)` turns it off,
// so the two can be run side by side.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/trigger_engine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define BRANNOWICK_HAVE_SSE2 1
#endif

namespace engine {

using namespace rules;

std::int32_t TriggerEngine::runQuietSamples(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                            bool& atCrossing, bool& crossingDone, float& crossingSample,
                                            float& crossingLevel) {
    // The quiet loop covers samples at which the full step would only move
    // the clocks, the meter hold, the slope, the dips and the running peak:
    // no strike, command, crosstalk hold, hand-off or host call. It keeps that
    // state in locals and stops, uncommitted, at the first sample that would
    // do more (a possible onset, a new meter or gain peak, a possible clip, a
    // counter limit), which the full step then takes. A crossing sample that
    // is otherwise quiet is taken up to the crossing (clocks, slope, dips);
    // its crossing work runs here too, and the loop goes on unless that work
    // called the host, made an event or changed the arming, or the sample
    // could start a strike: then the sample is handed on with `atCrossing`
    // (and `crossingDone` once its crossing work is done). The settings are
    // read once, at its start: no host call happens inside, so only another
    // thread can change them meanwhile, and such a change lands at the next
    // stretch or step.
    if (detector.strikeActive || commands.resetRequest || commands.saveRequest || indicators.clipOn ||
        output.incomingHold || output.eventCount != 0 || output.incomingHoldCount > crosstalkWindow)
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
    count = std::min(count,
                     std::min<std::int64_t>(meterHoldLimit, std::numeric_limits<std::int32_t>::max() - 1) - hold + 1);
    if (count <= 0) return from;

    // The floor of this gain, as the full step would derive it.
    const float gain = settings.inputGain;
    refreshFloorOffset(gain);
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
    const bool gate = crosstalkGateAfter(output.crosstalkGate);

    // The signal state in double, where every product below is exact.
    double previous = detector.prevSample;
    double previousSlope = detector.prevSlope;
    float peak = detector.peakHistory[0];
    // sinceCrossing and idleClock after the clocks of sample i: base + i + 1
    // (the position restarts at each crossing).
    std::int32_t positionBase = detector.sinceCrossing - from;
    const std::int32_t clockBase = detector.idleClock - from;
    const std::int32_t last = from + static_cast<std::int32_t>(count);
    const std::int32_t frameStart = detector.frameInBlock;
    const std::int32_t maskStart = detector.maskClock;
    const std::int32_t idleStart = detector.idleClock;
    const std::int32_t holdStart = indicators.vuHoldCount;
    // The state as the full step leaves it after sample end - 1, the slope aside.
    const auto commit = [&](std::int32_t end) {
        const std::int32_t done = end - from;
        sampleInBlock = end - 1;
        detector.frameInBlock = frameStart + done;
        detector.maskClock = maskStart + done;
        detector.idleClock = idleStart + done;
        indicators.vuHoldCount = holdStart + done;
        detector.sinceCrossing = positionBase + end;
        output.crosstalkGate = gate;
        detector.peakHistory[0] = peak;
        detector.prevSlope = static_cast<float>(previousSlope);
        detector.prevSample = static_cast<float>(previous);
    };
    const auto onsetSurelyFails = [&](float a) {
        if (!maskKnown) {
            mask = maskBound(static_cast<std::int64_t>(maskStart) + count);
            maskKnown = true;
        }
        return mask.surelyFails(a);
    };
    std::int32_t i = from;
#ifdef BRANNOWICK_HAVE_SSE2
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
#endif
    for (;;) {
#ifdef BRANNOWICK_HAVE_SSE2
        // Four samples at a time while all four are quiet and none crosses
        // zero or could start a strike; the first sample that is not is taken
        // by itself below, then the vector loop resumes. Each lane is computed
        // as the scalar step computes it: the conversions and the product
        // round alike, a float difference rounds as the double one narrowed,
        // and "the exact product is positive" is "both nonzero and of one sign".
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
            // Dips: the slope turns (both slopes nonzero, signs differ) while moving away from zero.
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
                    pushDip(positionBase + i + lane + 1, levels[lane]);
                } while (dipBits);
            }
            // The running peak: the last rise is the first lane holding the largest level.
            const __m128 takenLevels = _mm_and_ps(a, takenLanes);
            __m128 largest = _mm_max_ps(takenLevels, _mm_shuffle_ps(takenLevels, takenLevels, _MM_SHUFFLE(1, 0, 3, 2)));
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(2, 3, 0, 1)));
            const float top = _mm_cvtss_f32(largest);
            // Without a branch: the peak rises at about every other round.
            const int lane =
                std::countr_zero(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(a, largest)) & takenBits));
            const bool rises = peak < top;
            peak = rises ? top : peak;
            peakClock = rises ? clockBase + i + lane + 1 : peakClock;
            peakClockPending = peakClockPending || rises;
            if (taken == 4) {
                // The last lane straight from the register: a store and a
                // reload here would stall the next round.
                previous = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
                previousSlope = _mm_cvtss_f32(_mm_shuffle_ps(slopes, slopes, _MM_SHUFFLE(3, 3, 3, 3)));
                i += 4;
                continue;
            }
            alignas(16) float samples[4];
            alignas(16) float slopeLanes[4];
            _mm_store_ps(samples, y);
            _mm_store_ps(slopeLanes, slopes);
            previous = samples[taken - 1];
            previousSlope = slopeLanes[taken - 1];
            i += taken;
            break;
        }
#endif
        if (i >= last) break;

        // One sample by itself: the one the vector loop stopped at, or one of
        // the last three.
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
        const bool awayFromZero = slopeNow * sample > 0.0;
        if (!crossing && a > onsetLevel && awayFromZero && !onsetSurelyFails(a)) break;

        if (slopeNow * previousSlope < 0.0 && awayFromZero) pushDip(positionBase + i + 1, a);
        if (crossing) {
            // Up to the crossing, as the full step has it before its analysis.
            detector.slope = static_cast<float>(slopeNow);
            crossingSample = y;
            crossingLevel = a;
            commit(i + 1);
            atCrossing = true;
            const std::uint32_t reports = learnedReports;
            const bool armed = calibration.detectArmed;
            atZeroCrossing();
            crossingDone = true;
            if (learnedReports != reports || output.eventCount != 0 || calibration.detectArmed != armed) return i;
            // The running peak of the half-wave that starts here, then the onset.
            positionBase = detector.sinceCrossing - (i + 1);
            peak = detector.peakHistory[0];
            if (peak < a) {
                peak = a;
                peakClock = clockBase + i + 1;
                peakClockPending = true;
            }
            if (a > onsetLevel && awayFromZero && !onsetSurelyFails(a)) {
                detector.peakHistory[0] = peak;
                return i;
            }
            atCrossing = false;
            crossingDone = false;
        } else if (peak < a) {
            peak = a;
            peakClock = clockBase + i + 1;
            peakClockPending = true;
        }
        previousSlope = slopeNow;
        previous = sample;
        ++i;
    }

    if (i == from) return from;
    commit(i);
    detector.slope = static_cast<float>(previousSlope);
    return i;
}

}  // namespace engine
