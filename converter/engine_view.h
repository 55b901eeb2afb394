// The one place where the converter reads the trigger engine's own state
// rather than what the plug-in tells a host: what the picture draws (noise
// threshold, retrigger mask), how notes are told apart, and whether the
// plug-in still holds events for later. Everything else goes through the
// plug-in's host interface.
#pragma once

#include <cstdint>

class AGain;

namespace converter {

struct EngineView {
    /// The sample rates the plug-in takes, in Hz.
    static double lowestSampleRate();
    static double highestSampleRate();
    /// Note-offs and other events not yet handed to the host.
    static int pendingEvents(AGain& plugin);
    /// A strike is being tracked and not yet decided or dropped.
    static bool strikeInProgress(AGain& plugin);
    static int hitNote(AGain& plugin);
    static int ssNote(AGain& plugin);
    static bool debugOn(AGain& plugin);
    /// The noise threshold, in raw input units.
    static float noiseThreshold(AGain& plugin);
    /// The level a sample must clear to start a strike right now, in raw
    /// input units: the decaying retrigger mask over the noise threshold and
    /// the fixed floor. NaN while no onset is looked for (a strike is being
    /// tracked, or the calibration has not armed the detector yet).
    static float onsetLevel(AGain& plugin);
};

}  // namespace converter
