// The report after a conversion: strokes by class, velocities, rate, and the
// settings the plug-in ended with, as text for people and as JSON.
#pragma once

#include <array>
#include <string>

#include "converter/conversion.h"

namespace converter {

struct StrokeCount {
    int count = 0;
    int minVelocity = 0;
    int maxVelocity = 0;
};

struct Summary {
    std::string input;
    double seconds = 0.0;
    double sampleRate = 0.0;
    StrokeCount headHits;
    StrokeCount sideSticks;
    int diagnosticNotes = 0;
    int otherEvents = 0;
    /// Strokes (head hits and side-sticks) by velocity: 1-16, 17-32, ...,
    /// 113-127.
    std::array<int, 8> histogram{};
    double strokesPerSecond = 0.0;
    /// The MIDI file's tempo and division and how its ticks meet the
    /// samples; empty without a MIDI file.
    std::string midiTiming;
};

Summary summarise(const std::string& input, const Conversion& conversion);
std::string summaryText(const Summary& summary, const Conversion& conversion);
/// One line of JSON.
std::string summaryJson(const Summary& summary, const Conversion& conversion);

}  // namespace converter
