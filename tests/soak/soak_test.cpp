// A long run of the built plug-in at 48 kHz over a seeded mix of strikes of
// every shape and strength, steady background at changing levels, white
// noise and silence, cut into random blocks, with a fresh calibration now and
// then. What the calibration learns stays a valid normalised value, every
// event lies inside its block, and every note-on gets its note-off 50 ms
// later, so no note is left hanging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/engine_play.h"
#include "tests/integration/trigger_signal.h"

namespace integration {
namespace {

using triggersignal::Random;
using triggersignal::Recorder;
using triggersignal::Shape;

constexpr double kRate = 48000.0;
constexpr double kMinutes = BRANNOWICK_SOAK_MINUTES;
constexpr double kSegmentSeconds = 10.0;
constexpr double kRecalibrateEveryMinutes = 7.0;
// The parameters the plug-in reports to the host on its own.
constexpr int kAutomated[] = {param::kInLScaler, 18 /* "GUI CLP" */, param::kSsScaler,
                              param::kShortSs,   param::kLongSs,     param::kNoiseThreshold,
                              param::kHitDecay,  param::kScanTime,   param::kRingLimit};

/// Counts the violations of one rule and keeps the first few for the message.
struct Rule {
    long long violations = 0;
    std::string first;
    void check(bool holds, const std::string& what) {
        if (holds) return;
        if (violations++ < 5) first += (first.empty() ? "" : "; ") + what;
    }
};

/// About `seconds` more of the mix.
void renderSegment(Recorder& recording, Random& random, double seconds) {
    triggersignal::renderMix(recording, random, seconds, kRate);
}

/// What the long run found.
struct Findings {
    Rule learned, inside, valid, paired;
    long long noteOns = 0;
    long long unended = 0;
    long long firstUnended = 0;
};

Findings soak() {
    Findings found;
    Rule& learned = found.learned;
    Rule& inside = found.inside;
    Rule& valid = found.valid;
    Rule& paired = found.paired;
    testhost::TestHost host(kPluginPath,
                            testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(kRate)));
    EXPECT_NE(host.effect(), nullptr) << host.error();
    if (!host.effect()) return found;
    host.setParameter(param::kDefaultsLatch, 1.0f);  // no defaults file of the machine is read
    host.resume(static_cast<float>(kRate), 4096);

    Random random(20240601);
    Recorder recording(Shape{.sampleRate = kRate}, 77);
    const auto total = static_cast<long long>(kMinutes * 60.0 * kRate);
    const long long recalibrateEvery = static_cast<long long>(kRecalibrateEveryMinutes * 60.0 * kRate);
    const long long delay = noteOffDelay(kRate);

    std::multimap<long long, int> awaitedOffs;  // position -> note
    long long& noteOns = found.noteOns;
    long long nextRecalibration = recalibrateEvery;
    for (int segment = 0; host.samplesProcessed() < total; ++segment) {
        renderSegment(recording, random, kSegmentSeconds);
        if (host.samplesProcessed() + static_cast<long long>(recording.size()) >= total) recording.background(300.0);
        if (host.samplesProcessed() >= nextRecalibration) {
            host.setParameter(param::kAutoInput, 1.0f);
            nextRecalibration += recalibrateEvery;
        }

        Played played;
        played.blocks = randomBlocks(recording.size(), 1000 + static_cast<std::uint64_t>(segment));
        played.firstBlock = host.blocksProcessed();
        host.process(recording.samples(), std::vector<float>(recording.size()), played.blocks);
        played.events = host.events();
        recording.dropSamples();

        for (const testhost::Automation& automation : host.automations()) {
            std::ostringstream what;
            what << "parameter " << automation.index << " reported as " << automation.value << " in segment "
                 << segment;
            learned.check(std::isfinite(automation.value) && automation.value >= 0.0f && automation.value <= 1.0f,
                          what.str());
        }
        for (const testhost::HostEvent& event : played.events) {
            std::ostringstream what;
            what << "event at " << event.position << " (status " << int{event.status()} << ", note "
                 << int{event.data1()} << ", velocity " << int{event.data2()} << ")";
            const long long block = event.block - played.firstBlock;
            const int length = block >= 0 && block < static_cast<long long>(played.blocks.size())
                                   ? played.blocks[static_cast<std::size_t>(block)]
                                   : 0;
            inside.check(event.deltaFrames >= 0 && event.deltaFrames < length, what.str());
            const bool note = event.data1() == 37 || event.data1() == 38;
            if (event.status() == 0x90) {
                valid.check(note && event.data2() >= 1 && event.data2() <= 127, what.str());
                awaitedOffs.emplace(event.position + delay, event.data1());
                ++noteOns;
            } else {
                valid.check(event.status() == 0x80 && note, what.str());
                auto [first, last] = awaitedOffs.equal_range(event.position);
                auto match = first;
                while (match != last && match->second != event.data1()) ++match;
                paired.check(match != last, what.str() + ": no note-on 50 ms before it");
                if (match != last) awaitedOffs.erase(match);
            }
        }
        host.clearRecords();
    }
    for (int index : kAutomated) {
        const float value = host.getParameter(index);
        learned.check(std::isfinite(value) && value >= 0.0f && value <= 1.0f,
                      "parameter " + std::to_string(index) + " reads back as " + std::to_string(value));
    }
    found.unended = static_cast<long long>(awaitedOffs.size());
    if (!awaitedOffs.empty()) found.firstUnended = awaitedOffs.begin()->first - delay;
    return found;
}

TEST(Soak, EveryNoteOnGetsItsNoteOffInsideABlock) {
    const Findings found = soak();
    EXPECT_EQ(found.inside.violations, 0) << "outside its block: " << found.inside.first;
    EXPECT_EQ(found.valid.violations, 0) << "not a note of ours: " << found.valid.first;
    EXPECT_EQ(found.paired.violations, 0) << found.paired.first;
    EXPECT_EQ(found.unended, 0) << "notes never ended, the first at " << found.firstUnended;
    // Strikes come out all along, not just at the start.
    EXPECT_GT(found.noteOns, static_cast<long long>(kMinutes * 30));
}

TEST(Soak, LearnedValuesStayNormalisedAndFinite) {
    const Findings found = soak();
    EXPECT_EQ(found.learned.violations, 0) << found.learned.first;
}

}  // namespace
}  // namespace integration
