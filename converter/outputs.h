// What the converter writes: the events as a Standard MIDI File, as CSV or as
// JSON Lines; and files that appear whole or not at all.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/conversion.h"

namespace converter {

/// The MIDI file's tempo and division, and where its events land.
struct MidiTiming {
    int division;  // ticks per quarter note
    int tempo;     // microseconds per quarter note
    bool exact;    // every sample lies on a tick; otherwise each event is
                   // placed at its nearest tick
    /// The tick nearest `sample`'s time.
    std::int64_t tickOf(std::int64_t sample, double sampleRate) const;
    double beatsPerMinute() const { return 60e6 / tempo; }
    /// How the ticks meet the samples, for the summary: "one tick a sample",
    /// "one tick 2 samples (events within 1 sample of their times)".
    std::string note(double sampleRate) const;
};

/// The timing of a file at `beatsPerMinute` (default 120) with `division`
/// ticks per quarter (default: the finest division up to 32767 on which the
/// samples land, one tick a sample where it fits, else the finest whole number
/// of samples a tick, else 30720).
MidiTiming midiTimingFor(double sampleRate, std::optional<double> beatsPerMinute = std::nullopt,
                         std::optional<int> division = std::nullopt);

/// The events with every channel message moved to MIDI channel `channel`
/// (1..16).
void moveToChannel(std::vector<NoteEvent>& events, int channel);

/// Format 0, one track: tempo, track name, the events at their sample times.
std::string midiFile(const Conversion& conversion, const std::string& trackName, const MidiTiming& timing);
std::string csvText(const Conversion& conversion);
std::string jsonLinesText(const Conversion& conversion);

/// JSON string literal with the quotes.
std::string jsonString(const std::string& text);

/// [main thread, no conversion running] Makes room in the register of
/// temporary files for `files` of them at a time (every output of the
/// conversions that run at once); one conversion's outputs always fit.
void reserveTemporaries(std::size_t files);
/// [signal handler, any thread] Removes every temporary file of this process
/// not yet committed, and from then on none is made: for a program that is
/// ending. A file that another thread is making meanwhile is waited for and
/// removed too.
void abandonTemporaryFiles();

/// Where a path leads, whatever its spelling ("./t.wav", "../dir/t.wav", a
/// link, a hard link): the device and inode of the file, or for a file not
/// there yet those of its folder with its name. Standard output ("-") is a
/// place of its own. Empty when not even the folder is there.
struct FilePlace {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for a file that is there
    auto operator<=>(const FilePlace&) const = default;
};
std::optional<FilePlace> placeOf(const std::string& path);
/// Where an INPUT leads: as placeOf(), and for "-" the file standard input
/// was redirected from (none for a pipe or terminal).
std::optional<FilePlace> inputPlaceOf(const std::string& path);

struct TemporarySlot;

/// A file written under a temporary name beside its final place and renamed
/// there by commit(); removed if it is never committed. Only a regular file
/// is ever replaced. The path "-" is standard output: what is written is held
/// and goes out whole at commit().
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Creates the temporary file; false with error() set when the place is not
    /// writable or holds something other than a regular file.
    bool open();
    bool write(const std::string& content);
    bool commit();
    const std::string& path() const { return finalPath; }
    const std::string& error() const { return why; }
    bool toStandardOutput() const { return finalPath == "-"; }

private:
    void discard();
    /// False with `why` set when the final place holds other than a regular file.
    bool replaceable();
    /// The temporary file's place in the register abandonTemporaryFiles() clears.
    TemporarySlot* registration = nullptr;
    std::string finalPath;
    std::string temporaryPath;
    int descriptor = -1;
    std::string held;  // for standard output
    bool opened = false;
    std::string why;
};

}  // namespace converter
