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
    if (detector.strikeActive() || commands.resetRequest || commands.saveRequest || indicators.clipOn ||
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
    const __m128i laneNumbers = _mm_setr_epi32(0, 1, 2, 3);
    // Lane 0 of `first`, then lanes 0..2 of v.
    const auto shiftIn = [](__m128 v, __m128 first) {
        return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), first);
    };
    // Lane 3 of v in lane 0.
    const auto lastLane = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); };
    const auto conditioned = [gains](__m128 raw) {
        const __m128d low = _mm_mul_pd(_mm_cvtps_pd(raw), gains);
        const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(raw, raw)), gains);
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    };
    const auto awayFromZero = [zero, signsDiffer](__m128 y, __m128 slopes) {
        return _mm_andnot_ps(signsDiffer(slopes, y), _mm_and_ps(_mm_cmpneq_ps(slopes, zero), _mm_cmpneq_ps(y, zero)));
    };
    const auto turning = [zero, signsDiffer](__m128 slopes, __m128 slopesBefore) {
        return _mm_and_ps(signsDiffer(slopes, slopesBefore),
                          _mm_and_ps(_mm_cmpneq_ps(slopes, zero), _mm_cmpneq_ps(slopesBefore, zero)));
    };
    // The lanes the vector loop must not take: loud, a crossing, or a possible onset.
    const auto stops = [&](__m128 raw, __m128 y, __m128 a, __m128 before, __m128 away) {
        const __m128 quiet =
            _mm_and_ps(_mm_cmple_ps(_mm_and_ps(raw, magnitude), rawLimits), _mm_cmple_ps(a, levelLimits));
        const __m128 crossing =
            _mm_or_ps(signsDiffer(before, y),
                      _mm_cmpeq_ps(_mm_and_ps(_mm_cmpneq_ps(y, zero), _mm_cmpneq_ps(before, zero)), zero));
        const __m128 onset = _mm_and_ps(_mm_cmpgt_ps(a, onsetLevels), away);
        return (~_mm_movemask_ps(quiet) & 0xF) | _mm_movemask_ps(_mm_or_ps(crossing, onset));
    };
#endif
    for (;;) {
#ifdef BRANNOWICK_HAVE_SSE2
        // Eight samples at a time, as two vectors of four, while all are
        // quiet and none crosses zero or could start a strike; the first
        // sample that is not is taken by itself below, then the vector loop
        // resumes. Each lane is computed as the scalar step computes it: the
        // conversions and the product round alike, a float difference rounds
        // as the double one narrowed, and "the exact product is positive" is
        // "both nonzero and of one sign".
        while (last - i >= 8) {
            const __m128 raw0 = _mm_loadu_ps(channel + i);
            const __m128 raw1 = _mm_loadu_ps(channel + i + 4);
            const __m128 y0 = conditioned(raw0);
            const __m128 y1 = conditioned(raw1);
            const __m128 a0 = _mm_and_ps(y0, magnitude);
            const __m128 a1 = _mm_and_ps(y1, magnitude);
            const __m128 before0 = shiftIn(y0, _mm_set_ss(static_cast<float>(previous)));
            const __m128 before1 = shiftIn(y1, lastLane(y0));
            const __m128 slopes0 = _mm_sub_ps(y0, before0);
            const __m128 slopes1 = _mm_sub_ps(y1, before1);
            const __m128 away0 = awayFromZero(y0, slopes0);
            const __m128 away1 = awayFromZero(y1, slopes1);
            const int stopBits = stops(raw0, y0, a0, before0, away0) | (stops(raw1, y1, a1, before1, away1) << 4);
            const int taken = stopBits ? std::countr_zero(static_cast<unsigned>(stopBits)) : 8;
            if (taken == 0) break;
            const int takenBits = (1 << taken) - 1;

            // Dips: the slope turns (both slopes nonzero, signs differ) while moving away from zero.
            const __m128 slopesBefore0 = shiftIn(slopes0, _mm_set_ss(static_cast<float>(previousSlope)));
            const __m128 slopesBefore1 = shiftIn(slopes1, lastLane(slopes0));
            int dipBits = (_mm_movemask_ps(_mm_and_ps(turning(slopes0, slopesBefore0), away0)) |
                           (_mm_movemask_ps(_mm_and_ps(turning(slopes1, slopesBefore1), away1)) << 4)) &
                          takenBits;
            if (dipBits) {
                alignas(16) float levels[8];
                _mm_store_ps(levels, a0);
                _mm_store_ps(levels + 4, a1);
                do {
                    const int lane = std::countr_zero(static_cast<unsigned>(dipBits));
                    dipBits &= dipBits - 1;
                    pushDip(positionBase + i + lane + 1, levels[lane]);
                } while (dipBits);
            }
            // The running peak: the last rise is the first lane holding the
            // largest level. Without a branch: it rises at about every other round.
            const __m128 taken0 = _mm_castsi128_ps(_mm_cmplt_epi32(laneNumbers, _mm_set1_epi32(taken)));
            const __m128 taken1 = _mm_castsi128_ps(_mm_cmplt_epi32(laneNumbers, _mm_set1_epi32(taken - 4)));
            __m128 largest = _mm_max_ps(_mm_and_ps(a0, taken0), _mm_and_ps(a1, taken1));
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(1, 0, 3, 2)));
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(2, 3, 0, 1)));
            const float top = _mm_cvtss_f32(largest);
            const int lane = std::countr_zero(static_cast<unsigned>(
                (_mm_movemask_ps(_mm_cmpeq_ps(a0, largest)) | (_mm_movemask_ps(_mm_cmpeq_ps(a1, largest)) << 4)) &
                takenBits));
            const bool rises = peak < top;
            peak = rises ? top : peak;
            peakClock = rises ? clockBase + i + lane + 1 : peakClock;
            peakClockPending = peakClockPending || rises;
            if (taken == 8) {
                // The last lane straight from the register: a store and a
                // reload here would stall the next round.
                previous = _mm_cvtss_f32(lastLane(y1));
                previousSlope = _mm_cvtss_f32(lastLane(slopes1));
                i += 8;
                continue;
            }
            alignas(16) float samples[8];
            alignas(16) float slopeLanes[8];
            _mm_store_ps(samples, y0);
            _mm_store_ps(samples + 4, y1);
            _mm_store_ps(slopeLanes, slopes0);
            _mm_store_ps(slopeLanes + 4, slopes1);
            previous = samples[taken - 1];
            previousSlope = slopeLanes[taken - 1];
            i += taken;
            break;
        }
#endif
        if (i >= last) break;

        // One sample by itself: the one the vector loop stopped at, or one of
        // the last seven.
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
