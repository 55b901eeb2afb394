// Shared pieces of the converter's tests: audio files written with
// libsndfile, running the built program, and reading back what it wrote.
#pragma once

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace convertertest {

inline constexpr const char* kConverter = BRANNOWICK_CONVERTER_PATH;

/// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brannowick-convert-XXXXXX").string();
        folder = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    std::string operator/(const std::string& name) const { return folder + "/" + name; }
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

/// Writes interleaved frames; answers false when libsndfile refuses.
inline bool writeAudio(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                       int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const bool ok = sf_writef_float(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

/// The frames as libsndfile reads them back, one vector per channel.
inline std::vector<std::vector<float>> readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(info.channels));
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        channels[i % static_cast<std::size_t>(info.channels)].push_back(interleaved[i]);
    return channels;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    int signal = 0;     // the signal that ended the program
    bool hung = false;  // killed after waiting too long
};

/// Runs the converter with the arguments, no shell in between.
inline RunResult runConverter(const std::vector<std::string>& arguments) {
    TempFolder capture;
    const std::string outPath = capture / "stdout", errPath = capture / "stderr";
    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
        std::vector<char*> argv{const_cast<char*>(kConverter)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(kConverter, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

/// The converter started in a process group of its own (so that a test can
/// tell when every process it started is gone), with its output captured.
class RunningConverter {
public:
    /// `addressSpace` (bytes) limits the program's memory when not 0.
    explicit RunningConverter(const std::vector<std::string>& arguments, rlim_t addressSpace = 0) {
        const std::string outPath = capture / "stdout", errPath = capture / "stderr";
        child = fork();
        if (child == 0) {
            setpgid(0, 0);
            if (addressSpace > 0) {
                const rlimit limit{addressSpace, addressSpace};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
            std::vector<char*> argv{const_cast<char*>(kConverter)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(kConverter, argv.data());
            _exit(127);
        }
        setpgid(child, child);  // either side may run first
        group = child;
    }
    RunningConverter(const RunningConverter&) = delete;
    RunningConverter& operator=(const RunningConverter&) = delete;
    ~RunningConverter() {
        if (child > 0) {
            ::kill(-child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
        }
    }

    pid_t pid() const { return child; }
    /// The processes the program started itself.
    std::vector<pid_t> children() const {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            char state = 0;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == child) found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
        return found;
    }
    /// True while a process of the program's group is alive (a zombie counts
    /// until it is reaped).
    bool groupAlive() const { return ::kill(-group, 0) == 0; }

    /// Waits for the end; status is the exit status, `signal` the signal that
    /// ended it. A program still running after `seconds` is killed (a hang).
    RunResult wait(int seconds = 120) {
        RunResult result;
        int status = 0;
        for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited >= seconds * 100) {
                ::kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                result.hung = true;
                break;
            }
            usleep(10000);
        }
        child = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        auto slurp = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        result.out = slurp(capture / "stdout");
        result.err = slurp(capture / "stderr");
        return result;
    }

private:
    TempFolder capture;
    pid_t child = -1;
    pid_t group = -1;
};

/// One event as the outputs carry it.
struct Event {
    long long sample;
    int status;
    int note;
    int velocity;
    std::string kind;
    bool operator==(const Event& other) const {
        return sample == other.sample && status == other.status && note == other.note && velocity == other.velocity;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << e.sample << " " << e.status << " " << e.note << " " << e.velocity << " " << e.kind << "}";
}

/// The CSV file's rows: sample,seconds,status,channel,note,velocity,class.
inline std::vector<Event> readCsv(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<Event> events;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string sample, seconds, status, channel, note, velocity, kind;
        std::getline(fields, sample, ',');
        std::getline(fields, seconds, ',');
        std::getline(fields, status, ',');
        std::getline(fields, channel, ',');
        std::getline(fields, note, ',');
        std::getline(fields, velocity, ',');
        std::getline(fields, kind, ',');
        const int type = status == "note-on" ? 0x90 : status == "note-off" ? 0x80 : 0;
        events.push_back(
            Event{std::stoll(sample), type + std::stoi(channel) - 1, std::stoi(note), std::stoi(velocity), kind});
    }
    return events;
}

/// The text of the member `key` of the JSON in `json`, searched from `from`
/// on: a number, a string without its quotes (the values tested hold no
/// escapes), or an array's contents.
inline std::string jsonValue(const std::string& json, const std::string& key, std::size_t from = 0) {
    const std::string marker = "\"" + key + "\":";
    std::size_t at = from == std::string::npos ? from : json.find(marker, from);
    if (at == std::string::npos) return "(no " + key + ")";
    at += marker.size();
    if (json.compare(at, 1, "\"") == 0) return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    if (json.compare(at, 1, "[") == 0) return json.substr(at + 1, json.find(']', at) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

/// Where the summary's entry for the setting with this index starts.
inline std::size_t settingEntry(const std::string& json, int index) {
    return json.find("{\"index\":" + std::to_string(index) + ",");
}

/// The JSON Lines file: one object per event with the CSV's fields.
inline std::vector<Event> readJsonLines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<Event> events;
    while (std::getline(in, line)) {
        const std::string status = jsonValue(line, "status");
        if (line.empty() || line.front() != '{' || line.back() != '}' ||
            (status != "note-on" && status != "note-off")) {
            events.push_back(Event{-1, 0, 0, 0, "unreadable: " + line});
            continue;
        }
        events.push_back(Event{std::stoll(jsonValue(line, "sample")),
                               (status == "note-on" ? 0x90 : 0x80) + std::stoi(jsonValue(line, "channel")) - 1,
                               std::stoi(jsonValue(line, "note")), std::stoi(jsonValue(line, "velocity")),
                               jsonValue(line, "class")});
    }
    return events;
}

/// A small Standard MIDI File reader: the channel events of every track with
/// their times in ticks, and the file's division and first tempo.
struct MidiContent {
    int format = -1;
    int division = 0;
    int tempo = 500000;
    std::vector<Event> events;  // sample = tick
};

inline MidiContent readMidi(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MidiContent content;
    auto byte = [&](std::size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u; };
    auto big = [&](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | byte(at + static_cast<std::size_t>(i));
        return value;
    };
    if (bytes.compare(0, 4, "MThd") != 0) return content;
    content.format = static_cast<int>(big(8, 2));
    const int tracks = static_cast<int>(big(10, 2));
    content.division = static_cast<int>(big(12, 2));
    std::size_t at = 8 + big(4, 4);
    for (int track = 0; track < tracks && bytes.compare(at, 4, "MTrk") == 0; ++track) {
        const std::size_t end = at + 8 + big(at + 4, 4);
        at += 8;
        long long tick = 0;
        unsigned running = 0;
        while (at < end) {
            std::uint64_t delta = 0;
            unsigned c;
            do {
                c = byte(at++);
                delta = delta << 7 | (c & 0x7F);
            } while (c & 0x80);
            tick += static_cast<long long>(delta);
            unsigned status = byte(at);
            if (status & 0x80)
                ++at;
            else
                status = running;
            if (status == 0xFF) {
                const unsigned type = byte(at++);
                std::uint64_t length = 0;
                do {
                    c = byte(at++);
                    length = length << 7 | (c & 0x7F);
                } while (c & 0x80);
                if (type == 0x51 && length == 3) content.tempo = static_cast<int>(big(at, 3));
                at += length;
                continue;
            }
            running = status;
            const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
            Event event{tick,
                        static_cast<int>(status),
                        static_cast<int>(byte(at)),
                        dataBytes == 2 ? static_cast<int>(byte(at + 1)) : 0,
                        {}};
            at += static_cast<std::size_t>(dataBytes);
            content.events.push_back(event);
        }
        at = end;
    }
    return content;
}

}  // namespace convertertest
