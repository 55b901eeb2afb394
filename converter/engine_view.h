// The one place where the converter reads the trigger engine's own state
// rather than what the core tells a front end: what the picture draws (noise
// threshold, retrigger mask), how notes are told apart, and whether the
// engine still holds events for later. Everything else goes through the
// core's parameters and processing, as a plug-in format's front end does.
#pragma once

#include <cstdint>

class TriggerCore;

namespace converter {

struct EngineView {
    /// The sample rates the plug-in takes, in Hz.
    static double lowestSampleRate();
    static double highestSampleRate();
    /// Note-offs and other events not yet handed to the host.
    static int pendingEvents(TriggerCore& plugin);
    /// A strike is being tracked and not yet decided or dropped.
    static bool strikeInProgress(TriggerCore& plugin);
    static int hitNote(TriggerCore& plugin);
    static int ssNote(TriggerCore& plugin);
    static bool debugOn(TriggerCore& plugin);
    /// The noise threshold, in raw input units.
    static float noiseThreshold(TriggerCore& plugin);
    /// The level a sample must clear to start a strike right now, in raw
    /// input units: the decaying retrigger mask over the noise threshold and
    /// the fixed floor. NaN while no onset is looked for (a strike is being
    /// tracked, or the calibration has not armed the detector yet).
    static float onsetLevel(TriggerCore& plugin);
};

}  // namespace converter
