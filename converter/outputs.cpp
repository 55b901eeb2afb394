#include "converter/outputs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>

#include "converter/console.h"

namespace converter {

/// One place in the register of temporary files. Its name is written while
/// it is being made and read only once it is made, by the handler too.
struct TemporarySlot {
    enum State : int { kFree, kMaking, kMade };
    std::atomic<int> state{kFree};
    char name[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

constexpr std::int64_t kMaxDivision = 0x7FFF;  // 15 bits; the top bit would mean SMPTE time
constexpr std::int64_t kMaxTempo = 0xFFFFFF;   // 24 bits

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void putVariable(std::string& out, std::uint64_t value) {
    char bytes[10];
    int count = 0;
    bytes[count++] = static_cast<char>(value & 0x7F);
    while (value >>= 7) bytes[count++] = static_cast<char>(0x80 | (value & 0x7F));
    while (count > 0) out.push_back(bytes[--count]);
}

struct TemporaryTable {
    std::size_t count;
    TemporarySlot* slots;
};

/// A conversion has at most six outputs; parallel ones reserve more.
constexpr std::size_t kOwnSlots = 8;
TemporarySlot ownSlots[kOwnSlots];
TemporaryTable ownTable{kOwnSlots, ownSlots};
std::unique_ptr<TemporarySlot[]> reservedSlots;
std::unique_ptr<TemporaryTable> reservedTable;
std::atomic<const TemporaryTable*> temporaries{&ownTable};
std::atomic<bool> abandoned{false};

/// Blocks the signals the program handles for the life of the object.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous{};
};

/// mkstemp(pattern), the file registered as it is made: the handler, on
/// another thread, waits for a slot being made rather than miss its file, and
/// once it has begun no slot is made any more. `slot` answers the register's
/// place, or null when the name is too long for it (the file is then not
/// removed on a signal).
int makeTemporary(std::string& pattern, TemporarySlot*& slot) {
    const SignalsHeld held;  // the handler never waits for this thread on this thread
    const TemporaryTable& table = *temporaries.load();
    slot = nullptr;
    for (std::size_t i = 0; i < table.count && pattern.size() < sizeof slot->name && !slot; ++i) {
        int expected = TemporarySlot::kFree;
        if (table.slots[i].state.compare_exchange_strong(expected, TemporarySlot::kMaking)) slot = &table.slots[i];
    }
    if (abandoned.load()) {
        if (slot) slot->state.store(TemporarySlot::kFree);
        slot = nullptr;
        errno = EINTR;
        return -1;
    }
    const int descriptor = mkstemp(pattern.data());
    if (!slot) return descriptor;
    if (descriptor >= 0) {
        std::memcpy(slot->name, pattern.c_str(), pattern.size() + 1);
        slot->state.store(TemporarySlot::kMade);
    } else {
        slot->state.store(TemporarySlot::kFree);
        slot = nullptr;
    }
    return descriptor;
}

void unregisterTemporary(TemporarySlot* slot) {
    if (slot) slot->state.store(TemporarySlot::kFree);
}

/// The process's file mode mask, read once: umask() can only be read by
/// setting it, which changes it for every thread for a moment.
mode_t fileModeMask() {
    static const mode_t mask = [] {
        const mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return mask;
}

/// Longest name a folder entry may have on the file systems in use.
constexpr std::size_t kNameMax = 255;
constexpr const char* kTemporarySuffix = ".partXXXXXX";

/// The mkstemp pattern beside `path`: its name, shortened where needed (never
/// inside a UTF-8 sequence) so that the temporary name stays within kNameMax.
std::string temporaryPattern(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(nameStart);
    const std::size_t room = kNameMax - std::strlen(kTemporarySuffix);
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return path.substr(0, nameStart) + name + kTemporarySuffix;
}

const char* statusName(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0x90:
            return "note-on";
        case 0x80:
            return "note-off";
        default:
            return "other";
    }
}

}  // namespace

std::int64_t MidiTiming::tickOf(std::int64_t sample, double sampleRate) const {
    // Each event at the tick nearest its own time: the error never
    // accumulates. In whole numbers where the rate is one, so that a sample
    // that lies on a tick is placed exactly on it however long the file.
    const auto rate = static_cast<std::int64_t>(sampleRate);
    if (rate > 0 && static_cast<double>(rate) == sampleRate) {
        const __int128 numerator = static_cast<__int128>(sample) * division * 1000000;
        const __int128 denominator = static_cast<__int128>(tempo) * rate;
        return static_cast<std::int64_t>((2 * numerator + denominator) / (2 * denominator));
    }
    const double ticksPerSecond = static_cast<double>(division) * 1e6 / tempo;
    return std::llround(static_cast<double>(sample) / sampleRate * ticksPerSecond);
}

std::string MidiTiming::note(double sampleRate) const {
    const double samplesPerTick = sampleRate * tempo / 1e6 / division;
    char text[160];
    if (exact && std::fabs(samplesPerTick - 1.0) < 1e-12) return "one tick a sample";
    if (exact)
        std::snprintf(text, sizeof text, "%.0f ticks a sample", 1.0 / samplesPerTick);
    else if (std::fabs(samplesPerTick - std::round(samplesPerTick)) < 1e-9)
        std::snprintf(text, sizeof text, "one tick %.0f samples (events within %g sample%s of their times)",
                      samplesPerTick, std::floor(samplesPerTick / 2.0), samplesPerTick < 4 ? "" : "s");
    else
        std::snprintf(text, sizeof text, "one tick %.3f ms (events within %.3f ms of their times)",
                      1e3 * samplesPerTick / sampleRate, 0.5e3 * samplesPerTick / sampleRate);
    return text;
}

MidiTiming midiTimingFor(double sampleRate, std::optional<double> beatsPerMinute, std::optional<int> division) {
    const auto tempo = static_cast<std::int64_t>(
        std::clamp<long long>(std::llround(60e6 / beatsPerMinute.value_or(120.0)), 1, kMaxTempo));
    const auto rate = static_cast<std::int64_t>(sampleRate);
    const bool wholeRate = rate > 0 && static_cast<double>(rate) == sampleRate;
    // Samples a quarter note, as the fraction quarter / million.
    const std::int64_t quarter = wholeRate ? rate * tempo : 0;
    const std::int64_t common = wholeRate ? std::gcd(quarter, std::int64_t{1000000}) : 1;
    const std::int64_t numerator = quarter / common, denominator = 1000000 / common;
    if (division) {
        // The samples land on ticks when ticks a sample, division / (n / d), is whole.
        const bool exact = wholeRate && (static_cast<__int128>(*division) * denominator) % numerator == 0;
        return MidiTiming{*division, static_cast<int>(tempo), exact};
    }
    if (wholeRate) {
        // The coarsest division on which every sample lies: n, making d ticks
        // a sample (one where the rate allows).
        if (numerator <= kMaxDivision) return MidiTiming{static_cast<int>(numerator), static_cast<int>(tempo), true};
        // Else a whole number of samples a tick, as few as fit.
        if (denominator == 1)
            for (std::int64_t samples = 2; samples <= numerator; ++samples)
                if (numerator % samples == 0 && numerator / samples <= kMaxDivision)
                    return MidiTiming{static_cast<int>(numerator / samples), static_cast<int>(tempo), false};
    }
    return MidiTiming{30720, static_cast<int>(tempo), false};
}

void moveToChannel(std::vector<NoteEvent>& events, int channel) {
    for (NoteEvent& event : events)
        if (event.status >= 0x80 && event.status < 0xF0)
            event.status = static_cast<std::uint8_t>((event.status & 0xF0) | ((channel - 1) & 0x0F));
}

std::string midiFile(const Conversion& conversion, const std::string& trackName, const MidiTiming& timing) {
    std::string track;
    // Tempo at tick 0.
    putVariable(track, 0);
    track += "\xFF\x51\x03";
    track.push_back(static_cast<char>((timing.tempo >> 16) & 0xFF));
    track.push_back(static_cast<char>((timing.tempo >> 8) & 0xFF));
    track.push_back(static_cast<char>(timing.tempo & 0xFF));
    putVariable(track, 0);
    track += "\xFF\x03";
    putVariable(track, trackName.size());
    track += trackName;

    std::int64_t previous = 0;
    for (const NoteEvent& event : conversion.events) {
        const std::int64_t tick = std::max(previous, timing.tickOf(event.sample, conversion.sampleRate));
        putVariable(track, static_cast<std::uint64_t>(tick - previous));
        previous = tick;
        track.push_back(static_cast<char>(event.status));
        track.push_back(static_cast<char>(event.note & 0x7F));
        track.push_back(static_cast<char>(event.velocity & 0x7F));
    }
    putVariable(track, 0);
    track += std::string("\xFF\x2F\x00", 3);

    std::string file = "MThd";
    put32(file, 6);
    file += std::string("\x00\x00\x00\x01", 4);  // format 0, one track
    file.push_back(static_cast<char>((timing.division >> 8) & 0x7F));
    file.push_back(static_cast<char>(timing.division & 0xFF));
    file += "MTrk";
    put32(file, static_cast<std::uint32_t>(track.size()));
    return file + track;
}

std::string csvText(const Conversion& conversion) {
    std::string out = "sample,seconds,status,channel,note,velocity,class\n";
    char line[160];
    for (const NoteEvent& event : conversion.events) {
        std::snprintf(line, sizeof line, "%lld,%.6f,%s,%d,%d,%d,%s\n", static_cast<long long>(event.sample),
                      static_cast<double>(event.sample) / conversion.sampleRate, statusName(event.status),
                      (event.status & 0x0F) + 1, event.note, event.velocity, className(event.kind));
        out += line;
    }
    return out;
}

std::string jsonLinesText(const Conversion& conversion) {
    std::string out;
    char line[200];
    for (const NoteEvent& event : conversion.events) {
        std::snprintf(line, sizeof line,
                      "{\"sample\":%lld,\"seconds\":%.6f,\"status\":\"%s\","
                      "\"channel\":%d,\"note\":%d,"
                      "\"velocity\":%d,\"class\":\"%s\"}\n",
                      static_cast<long long>(event.sample), static_cast<double>(event.sample) / conversion.sampleRate,
                      statusName(event.status), (event.status & 0x0F) + 1, event.note, event.velocity,
                      className(event.kind));
        out += line;
    }
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// ---- output files

void reserveTemporaries(std::size_t files) {
    if (files <= temporaries.load()->count) return;
    auto slots = std::make_unique<TemporarySlot[]>(files);
    auto table = std::make_unique<TemporaryTable>(TemporaryTable{files, slots.get()});
    // No file is registered now, so the table before is not needed any more;
    // a handler that runs meanwhile on this thread sees one table or the other.
    temporaries.store(table.get());
    reservedSlots = std::move(slots);
    reservedTable = std::move(table);
    fileModeMask();
}

void abandonTemporaryFiles() {
    abandoned.store(true);
    const TemporaryTable& table = *temporaries.load();
    for (std::size_t i = 0; i < table.count; ++i) {
        TemporarySlot& slot = table.slots[i];
        int state = slot.state.load();
        // A slot being made is made on another thread (the maker holds the
        // signals), within a system call.
        while (state == TemporarySlot::kMaking) state = slot.state.load();
        if (state == TemporarySlot::kMade) ::unlink(slot.name);
    }
}

std::optional<FilePlace> placeOf(const std::string& path) {
    if (path == "-") return FilePlace{0, 0, "-"};
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return FilePlace{status.st_dev, status.st_ino, {}};
    const std::filesystem::path file(path);
    std::string folder = file.parent_path().string();
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
    return FilePlace{status.st_dev, status.st_ino, file.filename().string()};
}

std::optional<FilePlace> inputPlaceOf(const std::string& path) {
    if (path != "-") return placeOf(path);
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode))
        return FilePlace{status.st_dev, status.st_ino, {}};
    return std::nullopt;
}

OutputFile::OutputFile(std::string path) : finalPath(std::move(path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::replaceable() {
    struct stat status {};
    if (::stat(finalPath.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return true;
    if (S_ISDIR(status.st_mode))
        why = "is a directory";
    else
        why = std::string("is ") +
              (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
               : S_ISFIFO(status.st_mode)                         ? "a named pipe"
               : S_ISSOCK(status.st_mode)                         ? "a socket"
                                                                  : "not a regular file") +
              ", which is never replaced (-o - writes to standard output)";
    return false;
}

bool OutputFile::open() {
    if (toStandardOutput()) {
        opened = true;
        return true;
    }
    if (!replaceable()) return false;
    std::string pattern = temporaryPattern(finalPath);
    descriptor = makeTemporary(pattern, registration);
    if (descriptor < 0) {
        why = "cannot be written: " + errorText(errno);
        return false;
    }
    temporaryPath = pattern;
    opened = true;
    // mkstemp makes the file private; an output file gets the usual mode.
    fchmod(descriptor, 0666 & ~fileModeMask());
    return true;
}

bool OutputFile::write(const std::string& content) {
    if (toStandardOutput()) {
        held += content;
        return true;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(descriptor, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            why = "cannot be written: " + errorText(errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::commit() {
    if (!opened) return false;
    if (toStandardOutput()) {
        std::size_t done = 0;
        while (done < held.size()) {
            const ssize_t written = ::write(STDOUT_FILENO, held.data() + done, held.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                why = "cannot be written: " + errorText(errno);
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        held.clear();
        opened = false;
        return true;
    }
    if (descriptor < 0) return false;
    const bool closed = ::close(descriptor) == 0;
    descriptor = -1;
    // Looked at again just before: what took the place meanwhile is kept.
    if (!replaceable()) {
        discard();
        return false;
    }
    if (!closed || std::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        why = "cannot be written: " + errorText(errno);
        discard();
        return false;
    }
    temporaryPath.clear();
    unregisterTemporary(registration);
    registration = nullptr;
    opened = false;
    return true;
}

void OutputFile::discard() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
    unregisterTemporary(registration);
    registration = nullptr;
    held.clear();
    opened = false;
}

}  // namespace converter
