// The diagnostic notes that "Debug" adds to the MIDI output: each names a step
// of detection, classification or calibration by its note number; velocity
// and release velocity carry a figure of that step.
#pragma once

#include <cstdint>

namespace engine {

enum class DiagnosticNote : std::int32_t {
    NegativeOnset = 1,       // sample position of the onset in its half-wave
    PositiveOnset = 2,       // the same, for an onset above zero
    StrikeRinging = 4,       // at emission: ringing before the onset, two scales
    SecondLobeLarger = 5,    // the second lobe first exceeds the first
    RestartAboveStrike = 6,  // strike dropped: a level above three times its peak
    LateMainLobe = 7,        // the main lobe moved to a long, larger half-wave
    // The same note number for a second event, as hosts and players of the
    // diagnostic stream know it.
    RingingMakesHeadHit = 7,  // a trained side-stick turned head hit by ringing
    LateDecision = 8,         // decided at the third half-wave or later
    EmitStart = 10,           // 100 x the emitted peak
    EmitEnd = 11,             // the main-lobe duration that was classed
    DroppedAsRinging = 13,    // a faint positive strike over strong ringing
    PolarityChange = 14,      // the second lobe is the strike; +70 for a positive onset
    TailHalfWave = 15,        // a tail half-wave counted
    StrikeEnd = 17,           // 100 x the strike peak before it is cleared
    Classified = 18,          // 2 head hit / 100 side-stick; by polarity 2, window 5, equal ends 6
    LobeEstimate = 19,        // every crossing in a strike: lobe start and end estimates
    MainLobeMoved = 21,       // a later lobe over twice the peak
    DecayFitBelowMask = 22,   // 300 x the gap below the mask
    DecayFitAboveMask = 23,   // 300 x the gap above the mask, 1000 x the decay rate
};

}  // namespace engine
