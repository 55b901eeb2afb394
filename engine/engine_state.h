// The trigger engine's state, in parts with one job each. Every field's start
// value is written once, in its declaration; each part's `reset` restores the
// values that the "Reset" command restores and leaves the others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/midi_event.h"
#include "engine/relaxed.h"
#include "params/parameters.h"

namespace engine {

/// A setting's start value in the engine's units, from its declared start.
template <typename T>
constexpr T declaredStart(int index) {
    return static_cast<T>(params::startPlain(index));
}

/// Settings mirrored from parameters: the engine's own, written only on the
/// thread that processes (by the parameter table and the engine's learning),
/// to which the plug-in hands every change from other threads. Raw levels are
/// input units, gains plain factors. Each starts at its parameter's declared
/// start value.
struct Settings {
    float inputGain = declaredStart<float>(params::kInputScaler);
    float inputRefLevel = 0.0f;  // 1 / inputGain once "InL Scaler" is set
    bool phaseInvert = declaredStart<bool>(params::kPhase);
    bool swapInputs = declaredStart<bool>(params::kSwap);
    bool autoInput = declaredStart<bool>(params::kAutoInput);
    float noiseThreshold = declaredStart<float>(params::kNoiseThreshold);  // raw level
    bool hitOn = declaredStart<bool>(params::kHitOn);
    std::int32_t hitMinVel = declaredStart<std::int32_t>(params::kHitMinVel);
    std::int32_t hitMaxVel = declaredStart<std::int32_t>(params::kHitMaxVel);
    float hitCurve = declaredStart<float>(params::kHitCurve);
    std::int32_t hitNote = declaredStart<std::int32_t>(params::kHitNote);  // kept by a reset
    bool ssOn = declaredStart<bool>(params::kSsOn);
    std::int32_t ssMinVel = declaredStart<std::int32_t>(params::kSsMinVel);
    std::int32_t ssMaxVel = declaredStart<std::int32_t>(params::kSsMaxVel);
    float ssCurve = declaredStart<float>(params::kSsCurve);
    std::int32_t ssNote = declaredStart<std::int32_t>(params::kSsNote);  // kept by a reset
    float ssGain = declaredStart<float>(params::kSsScaler);
    float ssRefLevel = 0.0f;
    float shortSsMs = declaredStart<float>(params::kShortSs);
    float longSsMs = declaredStart<float>(params::kLongSs);
    float decayRate = declaredStart<float>(params::kHitDecay);  // exponent per ms of the retrigger mask
    std::int32_t scanCycles = declaredStart<std::int32_t>(params::kScanTime);
    float ringLimit = declaredStart<float>(params::kRingLimit);  // kept by a reset
    bool debugOn = declaredStart<bool>(params::kDebug);          // kept by a reset

    /// The start values but the kept settings (the notes, "Debug", the ringing limit).
    void reset() {
        const Settings start;
        for (auto field : {&Settings::inputGain, &Settings::inputRefLevel, &Settings::noiseThreshold,
                           &Settings::hitCurve, &Settings::ssCurve, &Settings::ssGain, &Settings::ssRefLevel,
                           &Settings::shortSsMs, &Settings::longSsMs, &Settings::decayRate})
            this->*field = start.*field;
        for (auto field :
             {&Settings::phaseInvert, &Settings::swapInputs, &Settings::autoInput, &Settings::hitOn, &Settings::ssOn})
            this->*field = start.*field;
        for (auto field : {&Settings::hitMinVel, &Settings::hitMaxVel, &Settings::ssMinVel, &Settings::ssMaxVel,
                           &Settings::scanCycles})
            this->*field = start.*field;
    }
};

/// The commands that arrive as parameters and their housekeeping.
struct Commands {
    Relaxed<bool> resetRequest = false;
    Relaxed<bool> saveRequest = false;
    Relaxed<bool> defaultsApplied = false;  // the defaults latch; never lowered
    std::int32_t saveHoldCount = 0;         // samples since the save was written
    bool defaultsChecked = false;           // the one-shot defaults check has run

    void reset() {
        resetRequest = false;
        // The hold count goes with the request: a count left running would
        // make the next "Save Default" skip its write.
        saveRequest = false;
        saveHoldCount = 0;
    }
};

/// Stages of the detector, stored in it: `startStrike` enters the onset
/// half-wave, each crossing after the onset's own moves one stage on, and
/// `endStrike` is the one way back to idle.
enum class StrikeStage : std::uint8_t {
    Idle,            // waiting for an onset (armed or still measuring)
    OnsetHalfWave,   // k = 0: gathering the onset lobe's peak at turning points
    SecondHalfWave,  // k = 1: early or late decision, polarity change
    LaterHalfWaves,  // k >= 2: main lobe, tail counting, drop or decision
};

/// The detector: the conditioned signal, the clocks, zero crossings, the
/// strike being tracked and the histories of the last half-waves.
struct Detector {
    std::int32_t frameInBlock = 0;  // samples of the block consumed, the current one included
    std::int32_t maskClock = 0;     // samples outside a strike; drives the mask and the noise measurement
    std::int32_t idleClock = 0;     // samples outside a strike; drives the
                                    // calibration and crosstalk windows
    float floorOffset = 0.003f;     // 0.003 / inputGain, added to every threshold; kept by a reset
    float prevSample = 0.0f;
    float slope = 0.0f;
    float prevSlope = 0.0f;
    std::int32_t sinceCrossing = 0;  // kept by a reset
    StrikeStage stage = StrikeStage::Idle;
    bool onsetPending = false;
    std::int32_t onsetPosition = 0;
    std::int32_t strikeHalfWave = 0;  // k, the half-wave of the strike being tracked
    std::int32_t tailHalfWaves = 0;
    float strikePeak = 0.0f;
    float firstLobePeak = 0.0f;
    float onsetSlope = 0.0f;
    std::int32_t mainLobe = 0;
    bool lateLobeSeen = false;
    std::array<float, 14> peakHistory{};
    /// Main-lobe durations of the strike's half-waves, newest in entry 1
    /// (0 unused); estimated only while a strike is active, entries beyond
    /// its own half-waves are stale.
    std::array<std::int32_t, 21> durationHistory{};
    // The last five turning points of the half-wave (position from its
    // crossing, level), a ring: `dip(0)` is the newest.
    std::array<std::int32_t, 5> dipPos{};
    std::array<float, 5> dipLevel{};
    std::int32_t dipNewest = 0;  // slot of the newest
    /// Slot of the k-th newest turning point, k in 0..4.
    std::size_t dip(int k) const {
        const int slot = dipNewest - k;
        return static_cast<std::size_t>(slot < 0 ? slot + 5 : slot);
    }
    float ringGrowth = 0.0f;   // written at every crossing outside a strike; kept by a reset
    float maskPeak = 0.0f;     // peak of the last emitted strike, the height of the retrigger mask
    bool strokeHeard = false;  // a strike stood above the background since the reset

    bool strikeActive() const { return stage != StrikeStage::Idle; }

    void reset() {
        Detector start;
        start.floorOffset = floorOffset;
        start.sinceCrossing = sinceCrossing;
        start.ringGrowth = ringGrowth;
        *this = start;
    }
};

/// The calibration's own state (the learned values themselves are settings).
struct Calibration {
    /// Cleared when "Auto Input" starts a calibration.
    bool detectArmed = false;
    float peakTimeMs = 0.0f;  // idle time of the running half-wave peak
    std::int32_t decayRelaxCount = 0;
    std::int32_t decayTightenCount = 0;

    void reset() { *this = Calibration{}; }
};

/// Note output: the event slots of the current sample and the crosstalk gate.
struct NoteOutput {
    static constexpr int kEventSlotCount = 31;
    std::array<MidiEvent, kEventSlotCount> eventSlots{};
    std::int32_t eventCount = 0;
    float crosstalkRatio = 0.1f;
    bool crosstalkGate = false;
    bool ownNoteSent = false;
    bool incomingHold = false;
    std::int32_t incomingHoldCount = 0;
    std::int32_t lastNoteKind = 0;

    /// A reset ends the hold of an incoming note only.
    void reset() {
        incomingHold = false;
        incomingHoldCount = 0;
    }
};

/// The input meter and the clip lamp of the editor feed.
struct Indicators {
    float vuLevel = 0.0f;  // gained level
    std::int32_t vuHoldCount = 0;
    bool clipOn = false;
    std::int32_t clipHoldCount = 0;

    void reset() { *this = Indicators{}; }
};

}  // namespace engine
