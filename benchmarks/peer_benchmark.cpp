// CPU time per sample of the built plug-in beside an installed peer trigger
// plug-in, both loaded through the test host in one run, on rendered
// recordings: today's five (a piezo trigger over background noise, a snare
// microphone playing a groove, a quiet piezo with mixed strokes, background
// only, 16 strikes a second) and takes with the backgrounds of real ones
// (tools/examplegen/take_model.h: a microphone groove with room noise and
// bleed, a ringing piezo, a track at 18 dB signal-to-noise, white and pink
// noise at -70 to -50 dBFS); each with "Auto Input" on and off, in blocks of
// 64, 512 and 4096 samples.
//
//   peer_benchmark [our.so] [peer.so] [options]
//     --only TEXT    the recordings whose name contains TEXT
//     --passes N     timed passes of each plug-in (default 5)
//     --blocks A,B   block sizes (default 64,512,4096)
//     --auto on|off  only that position of "Auto Input" (default both)
//     --notes        instead: our note-ons (time, note, velocity) on each
//                    recording, "Auto Input" on, blocks of 512
//     --curve FILE   instead: cost against the zero-crossing rate (100 to
//                    24,000 a second), written to FILE as CSV
//     --rates A,B    the curve's crossing rates a second (default 100 to 24000)
//
// Each figure is the median of the timed passes over the whole recording,
// after one pass that is not timed, in the thread's CPU time; the passes of
// the two plug-ins alternate. The host's own work (recording callbacks) is
// counted for both, as it would be in a host. Beside the figures: the notes
// each plug-in sent and the automation calls a second it made.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/host/test_host.h"
#include "tests/integration/trigger_signal.h"
#include "tools/examplegen/take_model.h"

namespace {

using triggersignal::Random;
using triggersignal::Recorder;
using triggersignal::Shape;
using triggersignal::Strike;

int timedPasses = 5;
constexpr int kAutoInput = 1;
constexpr int kDefaultsLatch = 20;  // set first, so that no defaults file of the machine is read

struct Recording {
    std::string name;
    double rate;
    std::vector<float> samples;
};

/// Adds noise of about the given raw level, low-passed as a pickup and its
/// cable shape it: a zero crossing every nine samples or so at 48 kHz.
void addNoise(std::vector<float>& signal, double level, std::uint64_t seed) {
    Random random(seed);
    double first = 0.0, second = 0.0;
    for (float& sample : signal) {
        first += 0.35 * (random.between(-1.0, 1.0) - first);
        second += 0.35 * (first - second);
        sample = static_cast<float>(sample + 3.0 * level * second);
    }
}

Recording noisyPiezo() {
    const double rate = 48000.0;
    Recorder r = triggersignal::render(Shape{.sampleRate = rate, .backgroundLevel = 0.004},
                                       triggersignal::mixedStrikes(80, 1, 0.1, 0.9), 2, 700.0, 250.0);
    addNoise(r.samples(), 0.006, 3);
    return {"noisy piezo", rate, r.samples()};
}

Recording snareMicrophone() {
    // A close microphone: each stroke rings at about 200 Hz for a while, over
    // room noise; eighth notes at 120 beats a minute with accents.
    const double rate = 44100.0;
    Shape shape{.sampleRate = rate,
                .backgroundLevel = 0.003,
                .firstLobeMs = 2.4,
                .laterLobeMs = 2.5,
                .halfWaves = 60,
                .decayPerHalfWave = 0.93};
    Recorder r(shape, 4);
    r.background(700.0);
    Random random(5);
    for (int beat = 0; beat < 80; ++beat) {
        const double accent = beat % 4 == 0 ? 0.9 : beat % 2 == 0 ? 0.5 : 0.25;
        const std::size_t start = r.strike(Strike{-1, accent * random.between(0.85, 1.0)}).start;
        r.backgroundUntil(start + triggersignal::samplesOf(250.0, rate));
    }
    addNoise(r.samples(), 0.002, 6);
    return {"snare microphone groove", rate, r.samples()};
}

Recording quietPiezo() {
    const double rate = 48000.0;
    Recorder r = triggersignal::render(Shape{.sampleRate = rate, .backgroundLevel = 0.0008},
                                       triggersignal::mixedStrikes(100, 7, 0.02, 0.25), 8, 700.0, 200.0);
    addNoise(r.samples(), 0.0008, 12);
    return {"quiet piezo mixed strokes", rate, r.samples()};
}

Recording backgroundOnly() {
    Recorder r(Shape{}, 9);
    r.background(20000.0);
    return {"background only", 48000.0, r.samples()};
}

Recording sixteenPerSecond() {
    Recorder r(Shape{}, 10);
    r.background(700.0);
    for (const Strike& strike : triggersignal::mixedStrikes(320, 11)) {
        const std::size_t start = r.strike(strike).start;
        r.backgroundUntil(start + triggersignal::samplesOf(62.5, 48000.0));
    }
    return {"16 strikes a second", 48000.0, r.samples()};
}

Recording realTake(std::string name, const takemodel::Take& take) {
    return {std::move(name), take.sampleRate(), take.floats()};
}

std::vector<Recording> recordings() {
    std::vector<Recording> all = {noisyPiezo(), snareMicrophone(), quietPiezo(), backgroundOnly(), sixteenPerSecond()};
    all.push_back(realTake("microphone groove, room and bleed", takemodel::microphoneGroove(44100.0, 20.0, 101)));
    all.push_back(realTake("ringing piezo, 160 ms", takemodel::ringingPiezo(48000.0, 20.0, 102)));
    all.push_back(realTake("track at 18 dB SNR", takemodel::noisyTrack(48000.0, 20.0, 103)));
    for (const bool pink : {false, true})
        for (const double db : {-70.0, -60.0, -56.0, -53.0, -50.0})
            all.push_back(realTake(std::string(pink ? "pink" : "white") + " noise " + std::to_string(int(db)) + " dBFS",
                                   takemodel::noiseBackground(48000.0, 10.0, pink, db, pink ? 104 : 105)));
    return all;
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Instructions retired in user space by this thread, where the kernel lets
/// us count them; a steadier figure than time on a shared machine.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attributes{};
        attributes.type = PERF_TYPE_HARDWARE;
        attributes.size = sizeof attributes;
        attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
        attributes.exclude_kernel = 1;
        attributes.exclude_hv = 1;
        descriptor = static_cast<int>(syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (descriptor >= 0) close(descriptor);
    }
    bool available() const { return descriptor >= 0; }
    long long read() const {
        long long count = 0;
        if (descriptor < 0 || ::read(descriptor, &count, sizeof count) != sizeof count) return -1;
        return count;
    }

private:
    int descriptor = -1;
};

struct Figure {
    std::vector<double> nsPerSample;
    double instructionsPerSample = -1.0;
    long long notes = 0;
    double automationsPerSecond = 0.0;
    double median() const {
        if (nsPerSample.empty()) return -1.0;
        std::vector<double> sorted = nsPerSample;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
};

/// One plug-in playing one recording in blocks of a fixed size.
class Player {
public:
    Player(const std::filesystem::path& library, const Recording& recording, int block, bool autoInput)
        : host(library, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(recording.rate))),
          block(block),
          left(recording.samples),
          right(left.size(), 0.0f),
          outLeft(static_cast<std::size_t>(block)),
          outRight(static_cast<std::size_t>(block)),
          usable(left.size() / static_cast<std::size_t>(block) * static_cast<std::size_t>(block)),
          rate(recording.rate) {
        if (!host.effect()) return;
        host.setParameter(kDefaultsLatch, 1.0f);
        // The peer has no such switch: it stays at its defaults.
        if (!autoInput && host.parameterName(kAutoInput).find("Auto") != std::string::npos)
            host.setParameter(kAutoInput, 0.0f);
        host.resume(static_cast<float>(recording.rate), block);
        pass();  // not timed
    }
    bool loaded() const { return host.effect() != nullptr; }

    /// One timed pass over the whole recording; the figure keeps the least.
    void timedPass(const InstructionCounter& counter) {
        host.clearRecords();
        const long long before = counter.read();
        const double start = threadSeconds();
        pass();
        const double ns = (threadSeconds() - start) * 1e9 / static_cast<double>(usable);
        figure.nsPerSample.push_back(ns);
        if (counter.available())
            figure.instructionsPerSample = static_cast<double>(counter.read() - before) / static_cast<double>(usable);
        figure.notes = 0;
        for (const testhost::HostEvent& event : host.events())
            if ((event.status() & 0xF0) == 0x90 && event.data2() > 0) ++figure.notes;
        figure.automationsPerSecond =
            static_cast<double>(host.automations().size()) * rate / static_cast<double>(usable);
        if (std::getenv("PEER_BENCHMARK_DEBUG")) std::fprintf(stderr, "%zu samples, pass %.2f ns\n", usable, ns);
    }
    Figure figure;

private:
    void pass() {
        vst::AEffect* effect = host.effect();
        for (std::size_t at = 0; at < usable; at += static_cast<std::size_t>(block)) {
            float* inputs[2] = {left.data() + at, right.data() + at};
            float* outputs[2] = {outLeft.data(), outRight.data()};
            effect->processReplacing(effect, inputs, outputs, block);
        }
    }

    testhost::TestHost host;
    int block;
    std::vector<float> left, right, outLeft, outRight;
    std::size_t usable;
    double rate;
};

std::string count(double perSample) {
    char text[16] = "n/a";
    if (perSample >= 0.0) std::snprintf(text, sizeof text, "%.1f", perSample);
    return text;
}

struct Pair {
    Figure own, other;
    bool loaded = false;
};

/// Both plug-ins over one recording, their passes alternating.
Pair measure(const std::filesystem::path& ours, const std::filesystem::path& peer, const Recording& recording,
             int block, bool autoInput) {
    Player own(ours, recording, block, autoInput), other(peer, recording, block, autoInput);
    const InstructionCounter counter;
    for (int i = 0; i < timedPasses && own.loaded() && other.loaded(); ++i) {
        // The passes of the two alternate, so that a change in the machine's
        // load meets both.
        own.timedPass(counter);
        other.timedPass(counter);
    }
    return {own.figure, other.figure, own.loaded() && other.loaded()};
}

/// Cost against the zero-crossing rate: a background of half-waves at each
/// rate (at -60 dBFS, with peaks that vary as a noise's), blocks of 512.
int curve(const std::filesystem::path& ours, const std::filesystem::path& peer, const char* file,
          const std::vector<int>& blocks, const std::vector<bool>& autoPositions,
          const std::vector<double>& curveRates) {
    std::FILE* out = std::fopen(file, "w");
    if (!out) return 1;
    std::fprintf(out, "block,auto_input,crossings_per_second,ours_ns,peer_ns\n");
    bool loaded = true;
    for (const int block : blocks)
        for (const bool autoInput : autoPositions)
            for (const double rate : curveRates) {
                takemodel::Take take(48000.0, 10.0);
                takemodel::Random random(200 + static_cast<std::uint64_t>(rate));
                take.crossingHum(rate, takemodel::fromDb(-60.0), random);
                const Recording recording{"hum", 48000.0, take.floats()};
                const double crossings = takemodel::crossingsPerSecond(recording.samples, recording.rate);
                const Pair pair = measure(ours, peer, recording, block, autoInput);
                loaded = loaded && pair.loaded;
                std::fprintf(out, "%d,%d,%.0f,%.3f,%.3f\n", block, autoInput ? 1 : 0, crossings, pair.own.median(),
                             pair.other.median());
                std::printf("block %4d auto %d %6.0f crossings/s: ours %6.2f ns, peer %6.2f ns\n", block,
                            autoInput ? 1 : 0, crossings, pair.own.median(), pair.other.median());
                std::fflush(stdout);
            }
    std::fclose(out);
    return loaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path ours = "build/BrannowickFree.so";
    std::filesystem::path peer = "/usr/lib/vst/lsp-plugins/trigger-midi-mono.so";
    std::string only;
    const char* curveFile = nullptr;
    std::vector<int> blocks = {64, 512, 4096};
    std::vector<bool> autoPositions = {true, false};
    std::vector<double> curveRates = {100.0, 300.0, 1000.0, 2000.0, 4000.0, 8000.0, 12000.0, 16000.0, 20000.0, 24000.0};
    // A comma-separated list of positive numbers.
    const auto numbers = [](const char* text) {
        std::vector<double> found;
        for (const char* p = text; *p;) {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            if (end == p) break;
            if (value > 0.0) found.push_back(value);
            p = *end == ',' ? end + 1 : end;
        }
        return found;
    };
    int positional = 0;
    bool listNotes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--passes" && i + 1 < argc) {
            timedPasses = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--notes") {
            listNotes = true;
        } else if (arg == "--curve" && i + 1 < argc) {
            curveFile = argv[++i];
        } else if (arg == "--blocks" && i + 1 < argc) {
            blocks.clear();
            for (const double size : numbers(argv[++i])) blocks.push_back(static_cast<int>(size));
        } else if (arg == "--rates" && i + 1 < argc) {
            curveRates = numbers(argv[++i]);
        } else if (arg == "--auto" && i + 1 < argc &&
                   (std::string_view(argv[i + 1]) == "on" || std::string_view(argv[i + 1]) == "off")) {
            autoPositions = {std::string_view(argv[++i]) == "on"};
        } else if (positional == 0) {
            ours = argv[i];
            ++positional;
        } else if (positional == 1) {
            peer = argv[i];
            ++positional;
        } else {
            std::fprintf(stderr, "peer_benchmark: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (curveFile) return curve(ours, peer, curveFile, blocks, autoPositions, curveRates);

    std::vector<Recording> all = recordings();
    std::vector<Recording> chosen;
    for (Recording& recording : all)
        if (only.empty() || recording.name.find(only) != std::string::npos) chosen.push_back(std::move(recording));
    if (listNotes) {
        for (const Recording& recording : chosen) {
            testhost::TestHost host(
                ours, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(recording.rate)));
            if (!host.effect()) return 1;
            host.setParameter(kDefaultsLatch, 1.0f);
            host.resume(static_cast<float>(recording.rate), 512);
            host.process(recording.samples, std::vector<float>(recording.samples.size(), 0.0f), {512});
            std::printf("%s:", recording.name.c_str());
            for (const testhost::HostEvent& event : host.events())
                if ((event.status() & 0xF0) == 0x90 && event.data2() > 0)
                    std::printf(" %.3f/%d/%d", static_cast<double>(event.position) / recording.rate, event.data1(),
                                event.data2());
            std::printf("\n");
        }
        return 0;
    }
    for (const Recording& recording : chosen)
        std::printf("%-34s %5.1f kHz, %5.1f s, %6.0f zero crossings a second\n", recording.name.c_str(),
                    recording.rate / 1000.0, static_cast<double>(recording.samples.size()) / recording.rate,
                    takemodel::crossingsPerSecond(recording.samples, recording.rate));
    std::printf("\n%-34s %4s %5s %11s %11s %6s %10s %10s %6s %6s %8s\n", "recording", "auto", "block", "ours ns/smp",
                "peer ns/smp", "ratio", "ours ins/s", "peer ins/s", "notes", "peer", "autom/s");
    bool loaded = true;
    for (const Recording& recording : chosen)
        for (const bool autoInput : autoPositions)
            for (const int block : blocks) {
                const Pair pair = measure(ours, peer, recording, block, autoInput);
                loaded = loaded && pair.loaded;
                const double own = pair.own.median(), other = pair.other.median();
                std::printf("%-34s %4s %5d %11.2f %11.2f %6.2f %10s %10s %6lld %6lld %8.1f\n", recording.name.c_str(),
                            autoInput ? "on" : "off", block, own, other, other > 0.0 ? own / other : 0.0,
                            count(pair.own.instructionsPerSample).c_str(),
                            count(pair.other.instructionsPerSample).c_str(), pair.own.notes, pair.other.notes,
                            pair.own.automationsPerSecond);
                std::fflush(stdout);
            }
    if (!loaded) std::fprintf(stderr, "a plug-in did not load (negative figures)\n");
    return loaded ? 0 : 1;
}
