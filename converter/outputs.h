// What the converter writes: the events as a Standard MIDI File, as CSV or as
// JSON Lines; and files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/conversion.h"

namespace converter {

/// A tempo and division under which one tick is one sample.
struct MidiTiming {
    int division;  // ticks per quarter note
    int tempo;     // microseconds per quarter note
    bool exact;    // ticks are samples; otherwise each event is placed at its
                   // nearest tick
    std::int64_t tickOf(std::int64_t sample, double sampleRate) const;
};
MidiTiming midiTimingFor(double sampleRate);

/// Format 0, one track: tempo, track name, the events at their sample times.
std::string midiFile(const Conversion& conversion, const std::string& trackName);
std::string csvText(const Conversion& conversion);
std::string jsonLinesText(const Conversion& conversion);

/// JSON string literal with the quotes.
std::string jsonString(const std::string& text);

/// A file written under a temporary name beside its final place and renamed
/// there by commit(); removed if it is never committed.
/// Removes every temporary file not yet committed; safe in a signal handler.
void removeTemporaryFiles();

class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Creates the temporary file; false with error() set when the place is not
    /// writable.
    bool open();
    bool write(const std::string& content);
    bool commit();
    const std::string& path() const { return finalPath; }
    const std::string& error() const { return why; }

private:
    void discard();
    int registration = -1;  // slot in the list removeTemporaryFiles() clears
    std::string finalPath;
    std::string temporaryPath;
    int descriptor = -1;
    std::string why;
};

}  // namespace converter
