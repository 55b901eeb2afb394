// The strike's fast path: the samples between two crossings of a strike at
// which the full per-sample step (trigger_engine.cpp) would only move the
// signal state (the conditioned value, the slope, the dips, the running peak,
// the meter hold and the frame and crossing clocks) and the strike's peak,
// while none of the tracking's tests acts. Like the quiet loop it keeps that
// state in locals and stops, uncommitted, before the first sample that needs
// more: a zero crossing, a tracking test that acts (a late decision, a late
// main lobe, a restart above the strike), the first lobe's peak being taken
// and, after it, every turning point of the second half-wave (where the
// polarity test runs), a new meter peak, a raw level that could raise the
// gain or clip, a counter limit. The full step then takes that sample. It
// gives the full step's state to the bit; `setQuietPathEnabled(false)` turns
// it off together with the quiet loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/trigger_engine.h"

namespace engine {

using namespace rules;

std::int32_t TriggerEngine::runStrikeSamples(const float* left, const float* right, std::int32_t from,
                                             std::int32_t to) {
    // Anything the full step would do at every sample of the stretch (a
    // command, a crosstalk hold or window edge, a hand-off, a clock restart,
    // the defaults check) leaves the sample to it. The clocks but the frame
    // and crossing clocks stand still in a strike, and a strike's onset
    // sample (which sets the onset slope) is always the full step's.
    if (!detector.strikeActive() || commands.resetRequest || commands.saveRequest || indicators.clipOn ||
        output.incomingHold || output.eventCount != 0 || output.incomingHoldCount > crosstalkWindow ||
        detector.idleClock == crosstalkWindow || detector.maskClock > kClockLimit || detector.idleClock > kClockLimit ||
        (!commands.defaultsChecked && detector.maskClock > kDefaultsCheckDelay) || detector.onsetSlope == 0.0f)
        return from;
    const StrikeStage stage = detector.stage;
    // The decision by the tail or the count of half-waves changes only at a
    // crossing or with a setting between blocks.
    if (stage == StrikeStage::LaterHalfWaves && laterDecisionDue()) return from;
    const float* channel = settings.swapInputs ? right : left;
    if (!channel) return from;

    // Samples before a counter reaches the value at which the full step acts.
    std::int64_t count = static_cast<std::int64_t>(to) - from;
    count = std::min(count, kSinceCrossingLimit - static_cast<std::int64_t>(detector.sinceCrossing));
    count = std::min(count, std::min<std::int64_t>(meterHoldLimit, std::numeric_limits<std::int32_t>::max() - 1) -
                                indicators.vuHoldCount + 1);
    if (count <= 0) return from;
    const std::int32_t last = from + static_cast<std::int32_t>(count);

    const float gain = settings.inputGain;
    refreshFloorOffset(gain);
    // -(x g) and (-x) g round alike, so the polarity goes into the gain.
    const float signedGain = settings.phaseInvert ? -gain : gain;
    const float rawLimit = rawQuietLimit();
    // Above this level the full step raises the meter or limits the sample.
    const float levelLimit = std::min(indicators.vuLevel, kLevelLimit);
    const bool gate = crosstalkGateAfter(output.crosstalkGate);

    // The signal state of the last sample taken, and the strike's peak.
    float previous = detector.prevSample;
    float previousSlope = detector.prevSlope;
    float peak = detector.peakHistory[0];
    bool peakRose = false;
    float strikePeak = detector.strikePeak;
    std::int32_t dipNewest = detector.dipNewest;
    std::int32_t position = detector.sinceCrossing;

    // The stage's tests, fixed between two crossings: the first lobe's peak,
    // where the second half-wave's late decision comes, and for a later
    // half-wave the late main lobe's test and the restart level (its peak
    // moves only at a crossing).
    const float firstLobePeak = detector.firstLobePeak;
    const std::int32_t decisionAfter =
        stage == StrikeStage::SecondHalfWave ? lateHeadHitDecisionAfter() : std::numeric_limits<std::int32_t>::max();
    const LateLobeTest lateLobe = stage == StrikeStage::LaterHalfWaves ? lateLobeTest() : LateLobeTest{};
    const double restart = stage == StrikeStage::LaterHalfWaves ? restartLevel() : 0.0;

    // Each sample as the full step takes it, in its order; `break` leaves
    // the sample, uncommitted, to the full step.
    const auto walk = [&]<StrikeStage Stage>() {
        std::int32_t j = from;
        for (; j < last; ++j) {
            const float raw = channel[j];
            if (!(std::fabs(raw) <= rawLimit)) break;
            const float y = toFloat(static_cast<double>(raw) * static_cast<double>(signedGain));
            const float a = std::fabs(y);
            if (!(a <= levelLimit)) break;
            // A zero crossing (exact zeros count): the crossing work.
            if (!((previous > 0.0f && y > 0.0f) || (previous < 0.0f && y < 0.0f))) break;
            const float slope = toFloat(static_cast<double>(y) - previous);
            const std::int32_t at = position + 1;  // sinceCrossing after the clocks
            const float running = peak < a ? a : peak;
            float nextStrikePeak = strikePeak;
            if constexpr (Stage == StrikeStage::OnsetHalfWave) {
                // The onset lobe's peak, taken at turning points.
                if (product(slope, previousSlope) <= 0.0 && strikePeak < a) nextStrikePeak = a;
            } else if constexpr (Stage == StrikeStage::SecondHalfWave) {
                if (strikePeak < a) {
                    if (firstLobePeak == 0.0f) break;  // the first lobe's peak is taken (and noted)
                    nextStrikePeak = a;
                }
                if (firstLobePeak != 0.0f && product(slope, previousSlope) <= 0.0) break;  // the polarity test
                if (at > decisionAfter) break;
            } else {
                if (lateLobe.holds(at, running)) break;
                if (a > restart) break;
            }
            if (product(slope, previousSlope) < 0.0 && product(y, slope) > 0.0) pushDip(dipNewest, at, a);
            position = at;
            peakRose = peakRose || peak < a;
            peak = running;
            strikePeak = nextStrikePeak;
            previous = y;
            previousSlope = slope;
        }
        return j;
    };
    std::int32_t end = from;
    switch (stage) {
        case StrikeStage::OnsetHalfWave:
            end = walk.template operator()<StrikeStage::OnsetHalfWave>();
            break;
        case StrikeStage::SecondHalfWave:
            end = walk.template operator()<StrikeStage::SecondHalfWave>();
            break;
        case StrikeStage::LaterHalfWaves:
            end = walk.template operator()<StrikeStage::LaterHalfWaves>();
            break;
        case StrikeStage::Idle:
            break;
    }
    if (end == from) return from;

    // The state as the full step leaves it after sample end - 1.
    const std::int32_t done = end - from;
    sampleInBlock = end - 1;
    detector.frameInBlock += done;
    indicators.vuHoldCount += done;
    detector.sinceCrossing = position;
    output.crosstalkGate = gate;
    detector.peakHistory[0] = peak;
    if (peakRose) {
        peakClock = detector.idleClock;
        peakClockPending = true;
    }
    detector.strikePeak = strikePeak;
    detector.dipNewest = dipNewest;
    detector.slope = previousSlope;
    detector.prevSlope = previousSlope;
    detector.prevSample = previous;
    return end;
}

}  // namespace engine
