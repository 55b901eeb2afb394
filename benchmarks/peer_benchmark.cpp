// CPU time per sample of the built plug-in beside an installed peer trigger
// plug-in, both loaded through the test host in one run, on rendered
// recordings: a piezo trigger over background noise, a snare microphone
// playing a groove, a quiet piezo with mixed strokes, background only, and
// 16 strikes a second; blocks of 64 and 512 samples.
//
//   peer_benchmark [our.so] [peer.so] [recording number] [timed passes]
//
// Each figure is the least of several passes over the whole recording, after
// one pass that is not timed, in the thread's CPU time; the passes of the two
// plug-ins alternate. The host's own work (recording callbacks) is counted for
// both, as it would be in a host.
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
#include <vector>

#include "tests/host/test_host.h"
#include "tests/integration/trigger_signal.h"

namespace {

using triggersignal::Random;
using triggersignal::Recorder;
using triggersignal::Shape;
using triggersignal::Strike;

int timedPasses = 7;
constexpr int kDefaultsLatch = 20;  // set first, so that no defaults file of the machine is read

struct Recording {
    const char* name;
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

double crossingsPerSecond(const std::vector<float>& signal, double rate) {
    long long crossings = 0;
    for (std::size_t i = 1; i < signal.size(); ++i)
        if ((signal[i - 1] <= 0.0f) != (signal[i] <= 0.0f)) ++crossings;
    return static_cast<double>(crossings) * rate / static_cast<double>(signal.size());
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
    double nsPerSample = -1.0;
    double instructionsPerSample = -1.0;
};

/// One plug-in playing one recording in blocks of a fixed size.
class Player {
public:
    Player(const std::filesystem::path& library, const Recording& recording, int block)
        : host(library, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(recording.rate))),
          block(block),
          left(recording.samples),
          right(left.size(), 0.0f),
          outLeft(static_cast<std::size_t>(block)),
          outRight(static_cast<std::size_t>(block)),
          usable(left.size() / static_cast<std::size_t>(block) * static_cast<std::size_t>(block)) {
        if (!host.effect()) return;
        host.setParameter(kDefaultsLatch, 1.0f);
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
        if (figure.nsPerSample < 0.0 || ns < figure.nsPerSample) figure.nsPerSample = ns;
        if (counter.available())
            figure.instructionsPerSample = static_cast<double>(counter.read() - before) / static_cast<double>(usable);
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
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path ours = argc > 1 ? argv[1] : "build/BrannowickFree.so";
    const std::filesystem::path peer = argc > 2 ? argv[2] : "/usr/lib/vst/lsp-plugins/trigger-midi-mono.so";
    const std::vector<Recording> recordings = {noisyPiezo(), snareMicrophone(), quietPiezo(), backgroundOnly(),
                                               sixteenPerSecond()};
    for (const Recording& recording : recordings)
        std::printf("%-28s %5.1f kHz, %5.1f s, %6.0f zero crossings a second\n", recording.name,
                    recording.rate / 1000.0, static_cast<double>(recording.samples.size()) / recording.rate,
                    crossingsPerSecond(recording.samples, recording.rate));
    std::printf("\n%-28s %6s %12s %12s %7s %11s %11s\n", "recording", "block", "ours ns/smp", "peer ns/smp", "ratio",
                "ours ins/s", "peer ins/s");
    bool loaded = true;
    const int only = argc > 3 ? std::atoi(argv[3]) : -1;  // one recording, by its place in the list
    for (std::size_t n = 0; n < recordings.size(); ++n) {
        const Recording& recording = recordings[n];
        if (only >= 0 && static_cast<std::size_t>(only) != n) continue;
        for (int block : {64, 512}) {
            // The passes of the two alternate, so that a change in the machine's
            // load meets both; the least pass of each counts.
            Player own(ours, recording, block), other(peer, recording, block);
            const InstructionCounter counter;
            for (int i = 0; i < timedPasses && own.loaded() && other.loaded(); ++i) {
                own.timedPass(counter);
                other.timedPass(counter);
            }
            loaded = loaded && own.loaded() && other.loaded();
            const auto count = [](double perSample) {
                char text[16] = "n/a";
                if (perSample >= 0.0) std::snprintf(text, sizeof text, "%.1f", perSample);
                return std::string(text);
            };
            std::printf("%-28s %6d %12.2f %12.2f %7.2f %11s %11s\n", recording.name, block, own.figure.nsPerSample,
                        other.figure.nsPerSample,
                        other.figure.nsPerSample > 0.0 ? own.figure.nsPerSample / other.figure.nsPerSample : 0.0,
                        count(own.figure.instructionsPerSample).c_str(),
                        count(other.figure.instructionsPerSample).c_str());
            std::fflush(stdout);
        }
    }
    if (!loaded) std::fprintf(stderr, "a plug-in did not load (negative figures)\n");
    return loaded ? 0 : 1;
}
