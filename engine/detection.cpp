// Hit detection: the signal is cut into half-waves at its zero crossings; a
// strike starts when a level clears the noise floor and the decaying retrigger
// mask while moving away from zero, and its following half-waves are tracked
// stage by stage (StrikeStage) until a decision (decideStrike) or a drop;
// either way endStrike takes the detector back to idle.
//
// Per-sample work (slope and dips, running peak, onset gate) is inlined into
// the processing loop (trigger_engine.cpp); from here come the onset's mask
// test, the tracking of a strike and the per-crossing work: duration
// estimates, histories, calibration.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/diagnostics.h"
#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/steadiness.h"
#include "engine/trigger_engine.h"
#include "engine/velocity.h"

namespace engine {

namespace {

constexpr double kDropMaskOffsetMs = 104.0;  // a drop restarts the mask this far down its decay
constexpr double kEarlyLobeMs = 3.0;
constexpr double kEarlyPeak = 0.1;
constexpr double kLateHeadHitLobeMs = 2.5;
constexpr double kTailMinLobeMs = 0.15;
constexpr double kOnsetLevelFactor = 5.0;  // onset position trusted above 5 x the floor

using rules::product;

/// Moves entries First..N-2 one place up (the last entry is lost). Only
/// those entries are loaded, all of them, straight into registers, before any
/// is stored: the entry below `First` is the one the per-sample steps have
/// just written, and a wide load over a narrow store still in flight (or over
/// a copy on the stack) would stall.
template <std::size_t First, typename T, std::size_t N>
void shiftUp(std::array<T, N>& entries) {
    static_assert(First + 1 < N);
#ifdef __SSE2__
    constexpr std::size_t kBytes = (N - 1 - First) * sizeof(T);
    static_assert(kBytes >= 16);
    constexpr std::size_t kPieces = (kBytes + 15) / 16;  // the last one overlaps the one before
    auto* bytes = reinterpret_cast<unsigned char*>(entries.data() + First);
    __m128i pieces[kPieces];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kPieces; ++k)
        pieces[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::min(16 * k, kBytes - 16)));
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kPieces; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + sizeof(T) + std::min(16 * k, kBytes - 16)), pieces[k]);
#else
    for (std::size_t i = N - 1; i > First; --i) entries[i] = entries[i - 1];
#endif
}

}  // namespace

void TriggerEngine::atZeroCrossing() {
    // The ring growth of the histories after the shift, taken from them
    // before it: the loads then find values stored long ago instead of
    // waiting on the shift's stores.
    const bool idle = !detector.strikeActive();
    const float growth = idle ? ringGrowthFrom(0) : 0.0f;
    endHalfWave();
    if (idle) detector.ringGrowth = growth;
}

void TriggerEngine::endHalfWave() {
    const std::int32_t length = detector.sinceCrossing;
    const float peak = detector.peakHistory[0];
    // A strike reads the lobe durations of its own half-waves only (its
    // onset half-wave is the first to end while it is active), so outside a
    // strike none is estimated.
    if (detector.strikeActive()) {
        const std::int32_t start = lobeStart(length, peak);
        const std::int32_t end = lobeEnd(start, length, peak);
        if (settings.debugOn) debugNote(DiagnosticNote::LobeEstimate, start, end);
        shiftUp<1>(detector.durationHistory);
        detector.durationHistory[1] = saturateToInt(static_cast<std::int64_t>(end) - start);
    }

    detector.sinceCrossing = 0;
    detector.dipPos.fill(0);
    detector.dipLevel.fill(0.0f);

    // The background test reads the shifted history, taken before the shift.
    Steadiness steadiness = Steadiness::Neither;
    float largest = 0.0f;
    if (backgroundMeasured())
        steadiness = steadinessAfterShift(detector.peakHistory, peak, settings.inputGain, largest);

    shiftUp<1>(detector.peakHistory);
    detector.peakHistory[1] = peak;
    detector.peakHistory[0] = 0.0f;

    measureBackground(steadiness, largest);
    fitDecayAndScanTime();
}

float TriggerEngine::ringGrowthFrom(std::size_t newest) const {
    // Entries two apart are half-waves of one sign: add every rise from one
    // same-sign peak to the next over the last eleven completed half-waves,
    // entries newest..newest + 10 (1..11 once the history has moved up one
    // place at a crossing, 0..10 before). Without a branch: a fall adds +0,
    // which leaves the sum as it is (it starts at +0 and never turns negative).
    const float* peaks = detector.peakHistory.data() + newest;
    float growth = 0.0f;
    for (int j = 9; j >= 1; --j) {
        const float rise = peaks[j - 1] - peaks[j + 1];
#ifdef __SSE2__
        // maxss: the rise where it is positive, else +0 (levels are finite,
        // never -0), as the comparison gives it; a branch here mispredicts
        // on every other half-wave.
        growth += _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(rise), _mm_setzero_ps()));
#else
        growth += rise > 0.0f ? rise : 0.0f;
#endif
    }
    return growth;
}

std::int32_t TriggerEngine::lobeStart(std::int32_t length, float peak) {
    if (detector.onsetPending) {
        detector.onsetPending = false;
        const std::int32_t onset = detector.onsetPosition;
        const double floor = product(settings.noiseThreshold, settings.inputGain) + detector.floorOffset;
        if (onset > length / 3 && peak > kOnsetLevelFactor * floor) return onset;
        for (int i = 0; i < 5; ++i)
            if (detector.dipPos[detector.dip(i)] < onset) return detector.dipPos[detector.dip(i)];
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        const std::int32_t position = detector.dipPos[detector.dip(i)];
        if (position != 0 && position < length)
            return truncToInt((1.0 - static_cast<double>(detector.dipLevel[detector.dip(i)]) / peak) * position);
    }
    return 0;
}

std::int32_t TriggerEngine::lobeEnd(std::int32_t start, std::int32_t length, float peak) const {
    if (start == length) return length;
    for (int i = 4; i >= 0; --i) {
        const std::int32_t position = detector.dipPos[detector.dip(i)];
        if (position == 0) return length;
        if (position > start && position >= length)
            return truncToInt((1.0 - static_cast<double>(detector.dipLevel[detector.dip(i)]) / peak) * position);
    }
    return length;
}

float TriggerEngine::maskLevel(float ms) const {
    const double noise = product(settings.noiseThreshold, settings.inputGain);
    const float exponent = toFloat(product(ms, settings.decayRate));
    const float decay = powToFloat(kMaskBase, kMaskLogBase, exponent);
    return toFloat(product(decay, detector.maskPeak) + noise + detector.floorOffset);
}

float TriggerEngine::maskLevelBound(float ms) const {
    // A little below the power at `ms`, so that no rounding of the power
    // function can put a true mask under the bound; never below the mask
    // without its decaying part.
    const double noise = product(settings.noiseThreshold, settings.inputGain);
    const float exponent = toFloat(product(ms, settings.decayRate));
    const std::uint32_t exponentBits = std::bit_cast<std::uint32_t>(exponent);
    if (!boundPowerKnown || exponentBits != boundExponentBits) {
        boundPower = powToFloat(kMaskBase, kMaskLogBase, exponent);
        boundExponentBits = exponentBits;
        boundPowerKnown = true;
    }
    const double decay = static_cast<double>(boundPower) * (1.0 - 0x1p-20);
    const float low = toFloat(decay * detector.maskPeak + noise + detector.floorOffset);
    const float floor = toFloat(0.0 + noise + detector.floorOffset);
    return low > floor ? low : floor;
}

bool TriggerEngine::retriggerMaskPasses(float y) {
    const float a = std::fabs(y);
    if (a > kMaskPeakFactor * detector.maskPeak) return true;
    const float elapsedMs = toFloat(detector.maskClock / msScale);
    if (elapsedMs < kMaskOpenMs) return false;
    const float mask = maskLevel(elapsedMs);
    if (!(a > mask)) return false;
    const double noise = product(settings.noiseThreshold, settings.inputGain);
    const float excess = toFloat((static_cast<double>(a) - mask) + noise + detector.floorOffset);
    return excess > (settings.autoInput ? kCalibratingMargin : kQuietMargin);
}

bool TriggerEngine::standsAboveBackground(float peak) const {
    const double background = product(settings.noiseThreshold, settings.inputGain) + detector.floorOffset;
    return static_cast<double>(peak) > kMaskPeakFactor * background;
}

TriggerEngine::MaskBound TriggerEngine::maskBound(std::int64_t lastMaskClock) const {
    // The same operations as retriggerMaskPasses; each is monotone in the
    // decaying part, so the true mask is not below this one and the true
    // excess not above the bound's.
    MaskBound bound{};
    bound.peakLimit = kMaskPeakFactor * detector.maskPeak;
    bound.noise = product(settings.noiseThreshold, settings.inputGain);
    bound.floor = detector.floorOffset;
    bound.lowMask = toFloat(0.0 + bound.noise + bound.floor);  // no decaying part
    bound.margin = settings.autoInput ? kCalibratingMargin : kQuietMargin;
    bound.usable = !std::isnan(bound.lowMask) && detector.maskPeak >= 0.0f;
    const double scale = msScale;
    if (!bound.usable || !(scale > 0.0) || !(settings.decayRate <= 0.0f)) return bound;
    // Elapsed time, its product with the (negative) rate and the power all
    // fall or stay as the clock grows; so do the stretch's masks.
    const float lastMs = toFloat(static_cast<double>(lastMaskClock) / scale);
    if (lastMs < kMaskOpenMs) {
        bound.closed = true;
        return bound;
    }
    const float lowMask = maskLevelBound(lastMs);
    if (lowMask > bound.lowMask) bound.lowMask = lowMask;
    return bound;
}

float TriggerEngine::MaskBound::surelyFailingLevel() const {
    // A search over the bit patterns of non-negative floats (they are in the
    // order of the levels), from where the limit should lie: the peak limit,
    // or where the excess reaches the margin. A few steps find it.
    constexpr std::uint32_t kInfinity = 0x7F800000u;
    if (!surelyFails(0.0f)) return -std::numeric_limits<float>::infinity();
    if (surelyFails(std::numeric_limits<float>::infinity())) return std::numeric_limits<float>::infinity();
    double guess = closed ? peakLimit : std::min(peakLimit, lowMask + margin - noise - floor);
    if (!(guess >= 0.0)) guess = 0.0;
    const float start =
        guess < std::numeric_limits<float>::max() ? static_cast<float>(guess) : std::numeric_limits<float>::max();
    // failing < passing, with surelyFails true at failing and false at passing.
    std::uint32_t failing = 0;
    std::uint32_t passing = kInfinity;
    const std::uint32_t from = std::bit_cast<std::uint32_t>(start);
    if (surelyFails(start)) {
        failing = from;
        for (std::uint32_t step = 1; failing < kInfinity - step; step *= 2) {
            if (!surelyFails(std::bit_cast<float>(failing + step))) {
                passing = failing + step;
                break;
            }
            failing += step;
        }
    } else {
        passing = from;
        for (std::uint32_t step = 1; passing > step; step *= 2) {
            if (surelyFails(std::bit_cast<float>(passing - step))) {
                failing = passing - step;
                break;
            }
            passing -= step;
        }
    }
    while (passing - failing > 1) {
        const std::uint32_t middle = failing + (passing - failing) / 2;
        if (surelyFails(std::bit_cast<float>(middle)))
            failing = middle;
        else
            passing = middle;
    }
    return std::bit_cast<float>(failing);
}

void TriggerEngine::startStrike(float y) {
    detector.onsetPosition = detector.sinceCrossing;
    detector.stage = StrikeStage::OnsetHalfWave;
    detector.onsetPending = true;
    detector.strikeHalfWave = 0;
    if (settings.debugOn) {
        if (y < 0.0f) debugNote(DiagnosticNote::NegativeOnset, detector.sinceCrossing, 0);
        if (y > 0.0f) debugNote(DiagnosticNote::PositiveOnset, detector.sinceCrossing, 0);
    }
}

void TriggerEngine::trackStrike(float y, float a) {
    const std::int32_t position = detector.sinceCrossing;
    if (detector.onsetSlope == 0.0f) detector.onsetSlope = detector.slope;
    // A crossing after the onset's own opens the strike's next half-wave.
    if (position == 0 && !detector.onsetPending) {
        ++detector.strikeHalfWave;
        detector.stage =
            detector.stage == StrikeStage::OnsetHalfWave ? StrikeStage::SecondHalfWave : StrikeStage::LaterHalfWaves;
    }

    switch (detector.stage) {
        case StrikeStage::OnsetHalfWave:
            if (product(detector.slope, detector.prevSlope) <= 0.0 && detector.strikePeak < a) detector.strikePeak = a;
            return;
        case StrikeStage::SecondHalfWave:
            trackSecondHalfWave(y, a, position);
            return;
        case StrikeStage::LaterHalfWaves:
            trackLaterHalfWave(y, a, position);
            return;
        case StrikeStage::Idle:
            return;
    }
}

void TriggerEngine::trackSecondHalfWave(float y, float a, std::int32_t position) {
    const std::int32_t onsetLobe = detector.durationHistory[1];

    // Early decision: a long onset lobe with a clear peak is the strike.
    if (position == 0 && onsetLobe > kEarlyLobeMs * msScale && detector.strikePeak > kEarlyPeak) {
        decideStrike(onsetLobe, Decision::AtSecondHalfWave);
        return;
    }

    if (detector.strikePeak < a) {
        if (detector.firstLobePeak == 0.0f) {
            detector.firstLobePeak = detector.strikePeak;
            if (settings.debugOn) debugNote(DiagnosticNote::SecondLobeLarger, detector.sinceCrossing, 0);
        }
        detector.strikePeak = a;
    }

    // Polarity change: a second lobe well above the first is the real strike.
    if (detector.firstLobePeak != 0.0f && product(detector.slope, detector.prevSlope) <= 0.0) {
        const double ratio = static_cast<double>(detector.ringGrowth) / detector.strikePeak / settings.inputGain;
        const bool ringing = settings.ringLimit * 1.5 < ratio;
        const double negativeFactor = ringing ? 2.5 : 3.0;
        const double positiveFactor = ringing ? 1.8 : 4.5;
        const bool opposite = product(detector.onsetSlope, y) < 0.0;
        const bool negativeOnset = detector.onsetSlope < 0.0f;
        if ((negativeOnset && a > negativeFactor * detector.firstLobePeak && opposite) ||
            (detector.onsetSlope > 0.0f && a > positiveFactor * detector.firstLobePeak && opposite)) {
            detector.onsetSlope = -detector.onsetSlope;
            detector.mainLobe = 1;
            if (settings.debugOn) {
                const double growth = static_cast<double>(a) * 10.0 / detector.firstLobePeak;
                debugNote(DiagnosticNote::PolarityChange, negativeOnset ? growth : growth + 70.0,
                          1000.0 * detector.ringGrowth);
            }
        }
    }

    // Late decision for a head hit: the second half-wave outlasts the onset lobe.
    if (position > lateHeadHitDecisionAfter()) decideStrike(onsetLobe, Decision::AtSecondHalfWave);
}

std::int32_t TriggerEngine::lateHeadHitDecisionAfter() const {
    const std::int32_t onsetLobe = detector.durationHistory[1];
    if (detector.onsetSlope < 0.0f && onsetLobe > kLateHeadHitLobeMs * msScale) return onsetLobe;
    return std::numeric_limits<std::int32_t>::max();
}

TriggerEngine::LateLobeTest TriggerEngine::lateLobeTest() const {
    if (detector.lateLobeSeen)
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    const std::int32_t k = detector.strikeHalfWave;
    return {2.5 * detector.durationHistory[static_cast<std::size_t>(k - detector.mainLobe)], 2.0 * detector.strikePeak};
}

bool TriggerEngine::laterDecisionDue() const {
    const double cycles = settings.scanCycles;
    const std::int32_t k = detector.strikeHalfWave;
    return detector.tailHalfWaves > cycles || k > cycles + 5.0 + 0.5 * cycles || k > 19;
}

void TriggerEngine::trackLaterHalfWave(float y, float a, std::int32_t position) {
    const std::int32_t k = detector.strikeHalfWave;

    // A faint positive strike over strong ringing is the ringing itself.
    if (k == 2 && position == 0 && detector.ringGrowth > 0.2 && detector.onsetSlope > 0.0f &&
        detector.strikePeak < 0.05) {
        endStrike();
        detector.maskClock = truncToInt(kDropMaskOffsetMs * msScale);
        if (settings.debugOn) debugNote(DiagnosticNote::DroppedAsRinging, 1000.0 * detector.ringGrowth, 0);
        return;
    }

    // Late main lobe: a long half-wave twice the peak so far.
    if (lateLobeTest().holds(position, detector.peakHistory[0])) {
        if (product(detector.onsetSlope, y) < 0.0) detector.onsetSlope = -detector.onsetSlope;
        detector.mainLobe = k;
        detector.lateLobeSeen = true;
        if (settings.debugOn) debugNote(DiagnosticNote::LateMainLobe, detector.strikeHalfWave, 0);
    }

    if (position == 0) {
        const float ended = detector.peakHistory[1];
        if (detector.strikePeak < ended) {
            if (2.0 * detector.strikePeak < ended) {
                detector.mainLobe = k - 1;
                if (settings.debugOn) debugNote(DiagnosticNote::MainLobeMoved, 10.0 * ended / detector.strikePeak, 0);
            }
            detector.tailHalfWaves = 0;
            detector.strikePeak = ended;
        } else if (detector.durationHistory[1] > kTailMinLobeMs * msScale) {
            saturatingIncrement(detector.tailHalfWaves);
            if (settings.debugOn) debugNote(DiagnosticNote::TailHalfWave, detector.strikeHalfWave, 0);
        }
    }

    // Restart: a new strike far above this one.
    if (a > restartLevel()) {
        endStrike();
        if (settings.debugOn) debugNote(DiagnosticNote::RestartAboveStrike, 2, 0);
        detector.maskClock = truncToInt(kDropMaskOffsetMs * msScale);
        return;
    }

    if (laterDecisionDue()) {
        if (settings.debugOn)
            debugNote(DiagnosticNote::LateDecision, detector.durationHistory[detector.strikeHalfWave], 0);
        decideStrike(detector.durationHistory[k - detector.mainLobe], Decision::Later);
    }
}

void TriggerEngine::decideStrike(std::int32_t duration, Decision decision) {
    const bool sideStick = learnAndClassify(duration);
    emitStrike(detector.strikePeak, duration, sideStick);
    endStrike();
    // A decision in the second half-wave reports the strike's end twice, the
    // second time with its peak already cleared.
    if (decision == Decision::AtSecondHalfWave && settings.debugOn) debugNote(DiagnosticNote::StrikeEnd, 0.0, 0);
}

bool TriggerEngine::learnAndClassify(std::int32_t duration) {
    const float ms = lobeMs(duration);
    learnSideStickWindow(ms);
    return classify(ms) == Stroke::SideStick;
}

float TriggerEngine::lobeMs(std::int32_t duration) const {
    // The end estimate of a lobe can fall before its start estimate; such a
    // lobe counts as 0 ms, so that the window learnt from it stays within its
    // parameters' range.
    const float ms = toFloat(duration / msScale);
    return ms < 0.0f ? 0.0f : ms;
}

void TriggerEngine::learnSideStickWindow(float ms) {
    if (!settings.autoInput) return;
    if (settings.shortSsMs == 0.0f && settings.longSsMs == 0.0f) {
        report(Learned::LongSideStick, ms);
        report(Learned::ShortSideStick, ms);
    }
    if (detector.strikePeak > 0.08) {
        const double ratio = static_cast<double>(detector.ringGrowth) / detector.strikePeak / settings.inputGain;
        if (settings.ringLimit < ratio) report(Learned::RingLimit, ratio);
    }
    if (settings.longSsMs < ms) report(Learned::LongSideStick, ms);
    if (settings.shortSsMs > ms) report(Learned::ShortSideStick, ms);
}

TriggerEngine::Stroke TriggerEngine::classify(float ms) {
    if (detector.onsetSlope < 0.0f) {
        if (settings.debugOn) debugNote(DiagnosticNote::Classified, 2, 2);
        return Stroke::HeadHit;
    }
    if (settings.shortSsMs == settings.longSsMs) {
        if (settings.debugOn) debugNote(DiagnosticNote::Classified, 100, 6);
        return Stroke::SideStick;
    }
    if (settings.shortSsMs * 0.8 < ms && ms < settings.longSsMs * 1.2) {
        if (settings.debugOn) debugNote(DiagnosticNote::Classified, 100, 5);
        return Stroke::SideStick;
    }
    if (settings.debugOn) debugNote(DiagnosticNote::Classified, 2, 5);
    return Stroke::HeadHit;
}

void TriggerEngine::emitStrike(float peak, std::int32_t duration, bool sideStick) {
    // Before the first strike no mask stands, and the background
    // measurement's threshold is the largest of a few recent noise peaks,
    // which the noise soon exceeds. So until a strike has stood
    // kMaskPeakFactor times above the background (as a strike must stand
    // above the last one's peak to pass its mask at once), a strike is the
    // noise's own peak: it is tracked and learnt from as any other, so that
    // all that follows stays as it was, but sends no note.
    const bool leadIn = leadInScreen && !detector.strokeHeard && !standsAboveBackground(peak);
    if (!leadIn) detector.strokeHeard = true;
    detector.maskPeak = peak;
    if (settings.debugOn) {
        debugNote(DiagnosticNote::EmitStart, 100.0 * peak, 0);
        debugNote(DiagnosticNote::StrikeRinging, 10000.0 * detector.ringGrowth, 1000.0 * detector.ringGrowth);
    }

    // Strong ringing before the onset turns a trained side-stick into a head hit.
    if (!settings.autoInput && sideStick &&
        settings.ringLimit * 1.5 <
            static_cast<double>(detector.ringGrowth) / detector.strikePeak / settings.inputGain) {
        sideStick = false;
        if (settings.debugOn)
            debugNote(DiagnosticNote::RingingMakesHeadHit, 1000.0 * detector.ringGrowth,
                      static_cast<double>(detector.strikePeak) / settings.inputGain);
    }

    if (settings.ssOn && sideStick) {
        const float rawPeak = toFloat(static_cast<double>(peak) / settings.inputGain);
        learnSideStickScaler(rawPeak);
        const float level = toFloat(product(rawPeak, settings.ssGain));
        if (!leadIn)
            sendStrikeNote(true, peak, rawPeak,
                           mapVelocity(level, settings.ssCurve, settings.ssMinVel, settings.ssMaxVel));
    } else if (!leadIn) {
        sendStrikeNote(false, peak, 0.0f, mapVelocity(peak, settings.hitCurve, settings.hitMinVel, settings.hitMaxVel));
    }

    if (settings.debugOn) debugNote(DiagnosticNote::EmitEnd, duration, 0);
}

void TriggerEngine::endStrike() {
    if (settings.debugOn) debugNote(DiagnosticNote::StrikeEnd, 100.0 * detector.strikePeak, 0);
    detector.stage = StrikeStage::Idle;
    detector.maskClock = 0;
    detector.idleClock = 0;
    detector.strikeHalfWave = 0;
    detector.tailHalfWaves = 0;
    detector.mainLobe = 0;
    calibration.decayRelaxCount = 0;
    calibration.decayTightenCount = 0;
    detector.strikePeak = 0.0f;
    detector.onsetSlope = 0.0f;
    detector.firstLobePeak = 0.0f;
    calibration.peakTimeMs = 0.0f;
    peakClockPending = false;
    detector.lateLobeSeen = false;
}

}  // namespace engine
