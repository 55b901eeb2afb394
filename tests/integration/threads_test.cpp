// The built plug-in spoken to from two threads at once, as a host does: its
// audio thread processes a calibrating signal (and runs the one-shot defaults
// check), while its user-interface thread switches programs, writes and reads
// every parameter and its display, and opens and closes the editor. Run under
// ThreadSanitizer (ctest label "threads"). Afterwards every program holds
// exactly what the host wrote to it: no value learned in another program, and
// no value of the defaults check's program change, landed there.
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "tests/integration/engine_play.h"

namespace integration {
namespace {

using testhost::TestHost;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kNeutralProgram = 15;   // never written: Init values, velocity ranges 1..127
constexpr int kWrittenPrograms = 14;  // programs 1..14; program 0 calibrates

using Writes = std::array<float, kParameterCount>;

/// What the host writes while program p is current in round r. Every value
/// is one a record keeps as it stands: "InL Scaler" below full scale and
/// "Auto Input" off, so applying the program calibrates nothing; each
/// velocity minimum below its maximum; the commands and the latch at values
/// that raise nothing.
Writes writesFor(int p, int r) {
    Writes w{};
    w[param::kInLScaler] = 0.25f + static_cast<float>(p) / 64.0f;
    w[param::kAutoInput] = 0.0f;
    w[param::kPhaseL] = static_cast<float>((p + r) % 2);
    w[param::kSwapLR] = 0.0f;
    w[param::kHitOnOff] = static_cast<float>(r % 2);
    w[param::kHitMinVel] = velocityValue(1 + (p + r) % 20);
    w[param::kHitMaxVel] = velocityValue(100 + (p + r) % 27);
    w[param::kHitCurve] = static_cast<float>(p + r % 8) / 32.0f;
    w[param::kHitNote] = noteValue(30 + p);
    w[param::kSsOnOff] = static_cast<float>((r + 1) % 2);
    w[param::kSsMinVel] = velocityValue(2 + (p * 3 + r) % 30);
    w[param::kSsMaxVel] = velocityValue(90 + (p + 2 * r) % 37);
    w[param::kSsCurve] = static_cast<float>(31 - p - r % 4) / 32.0f;
    w[param::kSsNote] = noteValue(50 + p);
    for (int indicator = 14; indicator <= 18; ++indicator) w[static_cast<std::size_t>(indicator)] = 0.5f;
    w[param::kSaveDefault] = 0.0f;
    w[param::kDefaultsLatch] = 0.0f;
    w[param::kPreset] = 0.3f;
    w[param::kReset] = 0.0f;
    w[param::kSsScaler] = static_cast<float>(p + r % 5) / 32.0f;
    w[param::kShortSs] = 0.001f * static_cast<float>(p + 1);
    w[param::kLongSs] = 0.001f * static_cast<float>(p + 10 + r % 3);
    w[param::kNoiseThreshold] = 0.0001f * static_cast<float>(p + 1 + r % 3);
    w[param::kHitDecay] = 0.01f + 0.001f * static_cast<float>(p);
    w[param::kScanTime] = static_cast<float>((p + r) % 8) / 8.0f;
    w[param::kRingLimit] = 0.01f * static_cast<float>(p + 1);
    w[param::kDebug] = 0.0f;
    return w;
}

void writeAll(TestHost& host, const Writes& w) {
    for (int index = 0; index < kParameterCount; ++index) host.setParameter(index, w[static_cast<std::size_t>(index)]);
}

/// The stored parameters as they read back once program p is applied again
/// from the neutral program.
std::vector<float> storedValues(TestHost& host, int p) {
    host.dispatch(vst::effSetProgram, 0, kNeutralProgram);
    host.dispatch(vst::effSetProgram, 0, p);
    std::vector<float> values;
    for (int index = 0; index < kParameterCount; ++index)
        if (index <= param::kSsNote || (index >= param::kSsScaler && index <= param::kRingLimit))
            values.push_back(host.getParameter(index));
    return values;
}

/// The same writes in a plug-in that only one thread speaks to.
std::vector<float> referenceValues(int p, const Writes& w) {
    TestHost host(kPluginPath);
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.dispatch(vst::effSetProgram, 0, p);
    writeAll(host, w);
    return storedValues(host, p);
}

TEST(Threads, ProgramChangesWhileCalibratingKeepEveryProgramsValues) {
    const triggersignal::Recorder recording = triggersignal::render(
        triggersignal::Shape{.sampleRate = kRate}, triggersignal::mixedStrikes(12, 5), 9, 300.0, 120.0, 100.0);
    const std::vector<float>& signal = recording.samples();
    const std::vector<float> silence(signal.size());
    constexpr int kInstances = 8;
    // At least this many rounds, and on until the audio thread has played
    // about a second of the recording meanwhile.
    constexpr int kRounds = 400;
    constexpr long long kChunksDuringRounds = 48;

    for (int instance = 0; instance < kInstances; ++instance) {
        SCOPED_TRACE(testing::Message() << "instance " << instance);
        TestHost host(kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(kRate)));
        ASSERT_NE(host.effect(), nullptr) << host.error();
        // The defaults latch stays 0.0: the defaults check runs on the audio
        // thread about 1000 idle samples in, while the rounds below run.
        host.resume(static_cast<float>(kRate), kBlock);

        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
        std::atomic<long long> chunks{0};
        std::thread audio([&] {
            constexpr std::size_t kChunk = 4 * kBlock;
            started.store(true);
            for (std::size_t at = 0; !stop.load(); at = (at + kChunk) % signal.size()) {
                const std::size_t length = std::min(kChunk, signal.size() - at);
                const auto from = signal.begin() + static_cast<std::ptrdiff_t>(at);
                host.process(std::vector<float>(from, from + static_cast<std::ptrdiff_t>(length)),
                             std::vector<float>(silence.begin(), silence.begin() + static_cast<std::ptrdiff_t>(length)),
                             {kBlock});
                chunks.fetch_add(1);
            }
        });
        // The rounds start with processing, before the defaults check.
        while (!started.load()) std::this_thread::yield();
        const long long chunksBefore = chunks.load();

        std::map<int, Writes> written;
        for (int round = 0; round < kRounds || chunks.load() - chunksBefore < kChunksDuringRounds; ++round) {
            // Program 0 calibrates afresh, so the engine learns while the
            // host leaves it for another program.
            host.dispatch(vst::effSetProgram, 0, 0);
            host.setParameter(param::kAutoInput, 1.0f);
            const int p = 1 + round % kWrittenPrograms;
            const Writes w = writesFor(p, round);
            // The defaults check's switch to program 0 may take the host's
            // writes with it; the host writes again until they all land in p.
            do {
                host.dispatch(vst::effSetProgram, 0, p);
                writeAll(host, w);
            } while (host.dispatch(vst::effGetProgram) != p);
            written[p] = w;

            for (int index = 0; index < kParameterCount; ++index) {
                (void)host.getParameter(index);
                (void)host.parameterDisplay(index);
            }
            // No window to open into: the editor returns at once.
            host.dispatch(vst::effEditOpen, 0, 0, nullptr);
            host.dispatch(vst::effEditClose);
        }
        // A host thread that changes programs without pause can keep the
        // defaults check waiting on a busy machine: it runs once they rest.
        for (int wait = 0; wait < 1000 && host.getParameter(param::kDefaultsLatch) != 1.0f; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.store(true);
        audio.join();

        EXPECT_EQ(host.getParameter(param::kDefaultsLatch), 1.0f) << "the defaults check ran";
        for (const auto& [p, w] : written) EXPECT_EQ(storedValues(host, p), referenceValues(p, w)) << "program " << p;
    }
}

}  // namespace
}  // namespace integration
