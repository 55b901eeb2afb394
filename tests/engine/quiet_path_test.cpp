// The fast paths (quiet samples, a strike's samples) beside the full step:
// plug-in objects play the long mixed recording of the soak run and other
// takes in the same random blocks, with the fast paths and without, and must
// agree on every field of the engine after every block, and on every call
// they make to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plugin/vst_trigger_plugin.h"
#include "tests/integration/trigger_signal.h"
#include "tools/examplegen/take_model.h"

#ifndef BRANNOWICK_TWIN_MINUTES
#define BRANNOWICK_TWIN_MINUTES 10
#endif

namespace {

using triggersignal::Random;
using triggersignal::Recorder;
using triggersignal::Shape;

constexpr double kRate = 48000.0;

/// What one plug-in told its host, as text, and a crosstalk bus of its own:
/// the twins must not gate each other.
struct Twin {
    std::ostringstream calls;
    engine::CrosstalkBus crosstalk;  // each twin hears only itself
    std::unique_ptr<VstTriggerPlugin> plugin;
};

std::map<vst::AEffect*, Twin*>& twins() {
    static std::map<vst::AEffect*, Twin*> map;
    return map;
}
Twin* constructing = nullptr;

vst::VstIntPtr VST_CALLBACK callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr,
                                     void* ptr, float opt) {
    const auto found = twins().find(effect);
    Twin* twin = found != twins().end() ? found->second : constructing;
    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterGetSampleRate:
            return static_cast<vst::VstIntPtr>(kRate);
        case vst::audioMasterAutomate:
            twin->calls << "A" << index << ':' << std::bit_cast<std::uint32_t>(opt) << ' ';
            return 0;
        case vst::audioMasterUpdateDisplay:
            twin->calls << "U ";
            return 1;
        case vst::audioMasterProcessEvents: {
            const auto* list = static_cast<const vst::VstEvents*>(ptr);
            for (int i = 0; i < list->numEvents; ++i) {
                vst::VstEvent* const* pointers = list->events;
                const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(pointers[i]);
                twin->calls << "E" << midi->deltaFrames << ':' << int{static_cast<unsigned char>(midi->midiData[0])}
                            << ',' << int{static_cast<unsigned char>(midi->midiData[1])} << ','
                            << int{static_cast<unsigned char>(midi->midiData[2])} << ' ';
            }
            return 1;
        }
        default:
            return 0;
    }
}

/// Every field of the engine that carries state from one block to the next,
/// as bit patterns.
std::vector<std::uint64_t> stateOf(engine::TriggerEngine& e) {
    std::vector<std::uint64_t> s;
    const auto f = [&s](float v) { s.push_back(std::bit_cast<std::uint32_t>(v)); };
    const auto d = [&s](double v) { s.push_back(std::bit_cast<std::uint64_t>(v)); };
    const auto n = [&s](std::int64_t v) { s.push_back(static_cast<std::uint64_t>(v)); };
    f(e.settings.inputGain), f(e.settings.inputRefLevel), n(e.settings.phaseInvert), n(e.settings.swapInputs),
        n(e.settings.autoInput), f(e.settings.noiseThreshold);
    n(e.settings.hitOn), n(e.settings.hitMinVel), n(e.settings.hitMaxVel), f(e.settings.hitCurve),
        n(e.settings.hitNote), n(e.settings.ssOn), n(e.settings.ssMinVel);
    n(e.settings.ssMaxVel), f(e.settings.ssCurve), n(e.settings.ssNote), f(e.settings.ssGain), f(e.settings.ssRefLevel),
        f(e.settings.shortSsMs), f(e.settings.longSsMs);
    f(e.settings.decayRate), n(e.settings.scanCycles), f(e.settings.ringLimit), n(e.settings.debugOn),
        n(e.commands.resetRequest), n(e.commands.saveRequest);
    n(e.commands.defaultsApplied), n(e.calibration.detectArmed), d(e.samplesPerMs), n(e.commands.saveHoldCount),
        n(e.commands.defaultsChecked);
    n(e.detector.frameInBlock), n(e.detector.maskClock), n(e.detector.idleClock), f(e.detector.floorOffset),
        f(e.detector.prevSample), f(e.detector.slope);
    f(e.detector.prevSlope), n(e.detector.sinceCrossing), f(e.indicators.vuLevel), n(e.indicators.vuHoldCount),
        n(e.indicators.clipOn), n(e.indicators.clipHoldCount);
    n(static_cast<int>(e.detector.stage)), n(e.detector.onsetPending), n(e.detector.onsetPosition),
        n(e.detector.strikeHalfWave), n(e.detector.tailHalfWaves);
    f(e.detector.strikePeak), f(e.detector.firstLobePeak), f(e.detector.onsetSlope), n(e.detector.mainLobe),
        n(e.detector.lateLobeSeen);
    for (float v : e.detector.peakHistory) f(v);
    for (std::int32_t v : e.detector.durationHistory) n(v);
    n(e.detector.dipNewest);
    for (std::int32_t v : e.detector.dipPos) n(v);
    for (float v : e.detector.dipLevel) f(v);
    f(e.detector.ringGrowth), f(e.calibration.peakTimeMs), f(e.detector.maskPeak), n(e.calibration.decayRelaxCount),
        n(e.calibration.decayTightenCount);
    n(e.output.eventCount), f(e.output.crosstalkRatio), n(e.output.crosstalkGate), n(e.output.ownNoteSent),
        n(e.output.incomingHold);
    n(e.output.incomingHoldCount), n(e.output.lastNoteKind), n(e.framesProcessed()), n(e.pendingEventCount());
    return s;
}

/// Where two states first differ, as the field's place in stateOf's list.
std::string firstDifference(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (a[k] != b[k])
            return "field " + std::to_string(k) + ": " + std::to_string(a[k]) + " against " + std::to_string(b[k]);
    return "no field";
}

/// The fast path in eight lanes a round where the processor has AVX2, in
/// four (SSE2) and in one (the plain reference), beside the full step: each
/// segment that `next` renders (false when there are no more) is played in
/// the same random blocks by all four, whose states and host calls must
/// agree after every block. `before` runs on each before its segment.
class Twins {
public:
    Twins() {
        for (Twin* twin : all) {
            constructing = twin;
            twin->plugin = std::make_unique<VstTriggerPlugin>(&callback, std::string(), twin->crosstalk);
            twins()[twin->plugin->getAeffect()] = twin;
            twin->plugin->setParameter(kDefaultsLatch, 1.0f);
            twin->plugin->setSampleRate(static_cast<float>(kRate));
            twin->plugin->resume();
        }
        full.plugin->getEngine().setQuietPathEnabled(false);
        wide.plugin->getEngine().setQuietLanes(8);
        narrow.plugin->getEngine().setQuietLanes(4);
        scalar.plugin->getEngine().setQuietLanes(1);
    }
    ~Twins() {
        for (Twin* twin : all) twins().erase(twin->plugin->getAeffect());
    }
    void checkLanes() {
        EXPECT_EQ(scalar.plugin->getEngine().quietLaneCount(), 1);
#if defined(__SSE2__)
        EXPECT_EQ(narrow.plugin->getEngine().quietLaneCount(), 4);
#endif
        if (engine::TriggerEngine::wideLanesAvailable()) {
            EXPECT_EQ(wide.plugin->getEngine().quietLaneCount(), 8);
        }
    }
    void forEach(const std::function<void(VstTriggerPlugin&)>& action) {
        for (Twin* twin : all) action(*twin->plugin);
    }
    /// Plays `left` through all four; false after the first difference.
    bool play(const std::vector<float>& left, const std::string& what) {
        right.assign(left.size(), 0.0f);
        outLeft.resize(left.size());
        outRight.resize(left.size());
        const std::vector<std::pair<Twin*, const char*>> fastOnes = {
            {&wide, "eight lanes"}, {&narrow, "four lanes"}, {&scalar, "one lane"}};
        for (std::size_t at = 0; at < left.size(); ++blocks) {
            const int kind = blockSizes.below(10);
            int size = kind == 0   ? 0
                       : kind == 1 ? 1
                       : kind < 5  ? 2 + blockSizes.below(63)
                                   : 65 + blockSizes.below(4032);
            size = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), left.size() - at));
            float* inputs[2] = {const_cast<float*>(left.data()) + at, right.data() + at};
            float* outputs[2] = {outLeft.data() + at, outRight.data() + at};
            for (Twin* twin : all) twin->plugin->processReplacing(inputs, outputs, size);
            at += static_cast<std::size_t>(size);
            const std::vector<std::uint64_t> expected = stateOf(full.plugin->getEngine());
            for (const auto& [twin, lanes] : fastOnes) {
                const std::vector<std::uint64_t> state = stateOf(twin->plugin->getEngine());
                EXPECT_EQ(state, expected)
                    << what << ", " << lanes << ", after block " << blocks << ", "
                    << played + static_cast<long long>(at) << " samples in, " << firstDifference(state, expected);
                EXPECT_EQ(twin->calls.str(), full.calls.str()) << what << ", " << lanes << ", in block " << blocks;
                if (state != expected || twin->calls.str() != full.calls.str()) return false;
            }
            const std::string calls = full.calls.str();
            events += std::count(calls.begin(), calls.end(), 'E');
            for (Twin* twin : all) twin->calls.str("");
        }
        played += static_cast<long long>(left.size());
        return true;
    }
    long long played = 0;
    long long blocks = 0;
    long long events = 0;  // MIDI events the full step handed to the host

private:
    Twin wide, narrow, scalar, full;
    const std::vector<Twin*> all = {&wide, &narrow, &scalar, &full};
    Random blockSizes{99};
    std::vector<float> right, outLeft, outRight;
};

TEST(QuietPath, GivesTheFullStepsStateAfterEveryBlockOfTheSoakMix) {
    Twins twins;
    twins.checkLanes();
    Random random(20240601);
    Recorder recording(Shape{.sampleRate = kRate}, 77);
    const auto total = static_cast<long long>(BRANNOWICK_TWIN_MINUTES * 60.0 * kRate);
    for (int segment = 0; twins.played < total; ++segment) {
        triggersignal::renderMix(recording, random, 10.0, kRate);
        // Now and then a fresh calibration, a reset or the diagnostic notes.
        const int command = segment % 13;
        twins.forEach([&](VstTriggerPlugin& plugin) {
            if (command == 5) plugin.setParameter(kAutoInput, 1.0f);
            if (command == 9) plugin.setParameter(kReset, 1.0f);
            if (command == 11) plugin.setParameter(kDebug, segment % 2 ? 1.0f : 0.0f);
        });
        if (!twins.play(recording.samples(), "soak mix")) return;
        recording.dropSamples();
    }
    EXPECT_GT(twins.blocks, 1000);
}

TEST(QuietPath, GivesTheFullStepsStateOnTakesWithTheBackgroundsOfRealRecordings) {
    // Backgrounds that cross zero thousands of times a second and measure
    // steady at nearly every crossing, and takes whose noise starts strikes:
    // each calibrating afresh, then with "Auto Input" off.
    Twins twins;
    std::vector<std::pair<std::string, takemodel::Take>> takes;
    for (std::uint64_t seed = 31; seed < 43; ++seed) {
        const bool pink = seed % 3 == 0;
        const double db = -60.0 + 2.5 * static_cast<double>(seed % 5);
        takes.emplace_back((pink ? "pink noise " : "white noise ") + std::to_string(db) + " dBFS",
                           takemodel::noiseBackground(kRate, 3.0, pink, db, seed));
    }
    takes.emplace_back("track at 18 dB", takemodel::noisyTrack(kRate, 8.0, 34));
    takes.emplace_back("ringing piezo", takemodel::ringingPiezo(kRate, 8.0, 35));
    for (const bool calibrating : {true, false})
        for (const auto& [name, take] : takes) {
            twins.forEach([&](VstTriggerPlugin& plugin) {
                if (calibrating) plugin.setParameter(kReset, 1.0f);
                plugin.setParameter(kAutoInput, calibrating ? 1.0f : 0.0f);
            });
            if (!twins.play(take.floats(), name + (calibrating ? ", calibrating" : ""))) return;
        }
    // A steady background whose level falls to 5/8: fourteen crossings
    // later the noise threshold falls with it, and the half-wave after that
    // crossing holds a level between the two thresholds, the first onset
    // since the reset (no mask stands yet): at its second sample, or at the
    // crossing sample itself, whose crossing sends the new threshold. Each
    // at another place in the loop's chunks.
    for (const bool onCrossing : {false, true})
        for (int shift = 0; shift < 24; ++shift) {
            std::vector<float> take;
            const auto halfWave = [&take](float peak, float first, float second) {
                const float sign = take.size() / 4 % 2 ? -1.0f : 1.0f;
                for (const float part : {first, second, 0.6f * peak, 0.2f * peak}) take.push_back(sign * part);
            };
            for (int h = 0; h < 6000 + shift; ++h) halfWave(0.08f, 0.3f * 0.08f, 0.08f);
            for (int h = 0; h < 13; ++h) halfWave(0.05f, 0.3f * 0.05f, 0.05f);
            if (onCrossing)
                halfWave(0.05f, 0.065f, 0.05f);
            else
                halfWave(0.05f, 0.3f * 0.05f, 0.065f);
            for (int h = 0; h < 200; ++h) halfWave(0.05f, 0.3f * 0.05f, 0.05f);
            twins.forEach([](VstTriggerPlugin& plugin) {
                plugin.setParameter(kReset, 1.0f);
                plugin.setParameter(kAutoInput, 1.0f);
            });
            if (!twins.play(take, std::string(onCrossing ? "an onset at the crossing" : "an onset") +
                                      " after a falling background, shifted by " + std::to_string(shift)))
                return;
        }
    // Bursts of noise between stretches of digital silence, with "Auto
    // Input" off: every silent sample is a crossing of level 0, so the
    // running peak's last rise lies in the burst before, some half-waves
    // back.
    for (int shift = 0; shift < 8; ++shift) {
        std::vector<float> take;
        for (std::uint64_t burst = 0; burst < 6; ++burst) {
            const std::vector<float> noise =
                takemodel::noiseBackground(kRate, 0.05, burst % 2 == 0, -50.0, 60 + burst).floats();
            take.insert(take.end(), noise.begin(), noise.end() - static_cast<std::ptrdiff_t>(7 * shift));
            take.insert(take.end(), 1500 + static_cast<std::size_t>(37 * shift), 0.0f);
        }
        twins.forEach([](VstTriggerPlugin& plugin) { plugin.setParameter(kAutoInput, 0.0f); });
        if (!twins.play(take, "bursts between silences, shifted by " + std::to_string(shift))) return;
    }
}

TEST(QuietPath, GivesTheFullStepsStateOnTakesWithManyStrikes) {
    // Takes whose strikes ring long or come close, each calibrating afresh
    // and then with "Auto Input" off, all of it again with "Debug" on and
    // the phase inverted: a strike's samples between its crossings take the
    // strike's own fast path, whose stops (a crossing, the first lobe's peak,
    // the polarity test, a late decision, a restart, a new meter peak) must
    // fall where the full step acts.
    Twins twins;
    std::vector<std::pair<std::string, std::vector<float>>> takes;
    takes.emplace_back("ringing piezo", takemodel::ringingPiezo(kRate, 10.0, 36).floats());
    takes.emplace_back("microphone groove", takemodel::microphoneGroove(kRate, 10.0, 37).floats());
    Recorder sixteen(Shape{.sampleRate = kRate}, 38);
    sixteen.background(700.0);
    for (const triggersignal::Strike& strike : triggersignal::mixedStrikes(120, 39)) {
        const std::size_t start = sixteen.strike(strike).start;
        sixteen.backgroundUntil(start + triggersignal::samplesOf(62.5, kRate));
    }
    takes.emplace_back("16 strikes a second", sixteen.samples());
    for (const bool debug : {false, true})
        for (const auto& [name, take] : takes)
            for (const bool calibrating : {true, false}) {
                twins.forEach([&](VstTriggerPlugin& plugin) {
                    if (calibrating) plugin.setParameter(kReset, 1.0f);
                    plugin.setParameter(kAutoInput, calibrating ? 1.0f : 0.0f);
                    plugin.setParameter(kDebug, debug ? 1.0f : 0.0f);
                    plugin.setParameter(kPhase, debug ? 1.0f : 0.0f);
                });
                const std::string what = name + (calibrating ? ", calibrating" : "") + (debug ? ", debug" : "");
                if (!twins.play(take, what)) return;
            }
    EXPECT_GT(twins.events, 1000);
}

TEST(QuietPath, GivesTheFullStepsStateWhereALaterHalfWaveBecomesTheMainLobe) {
    // Strikes whose fourth half-wave, opposite to the onset, is long and
    // high: past 2.5 times the onset lobe's length its running peak, above
    // twice the strike's, makes it the late main lobe (which turns the
    // polarity); above three times, a level restarts the detector. Over a
    // low background, after a calibration, in both polarities, then with
    // "Debug" on (the late lobe then sends its note).
    Twins twins;
    std::vector<float> take;
    double polarity = 1.0;
    const auto lobe = [&](double peak, int length) {
        for (int t = 0; t < length; ++t)
            take.push_back(static_cast<float>(polarity * peak *
                                              std::sin(std::numbers::pi * (t + 0.5) / static_cast<double>(length))));
        polarity = -polarity;
    };
    const auto background = [&](int halfWaves) {
        for (int h = 0; h < halfWaves; ++h) lobe(0.002, 24 + 6 * (h % 3));
    };
    background(2000);
    const auto lead = static_cast<std::ptrdiff_t>(take.size());
    for (const int lengthFactor : {2, 3, 4, 6})
        for (const double heightFactor : {1.5, 2.2, 2.6, 2.9, 3.5}) {
            const double peak = 0.2;
            lobe(peak, 48);
            lobe(0.8 * peak, 48);
            lobe(0.6 * peak, 48);
            lobe(heightFactor * peak, 48 * lengthFactor);
            for (int h = 0; h < 10; ++h) lobe(heightFactor * peak * std::pow(0.6, h + 1), 48);
            background(1500 + lengthFactor);
        }
    for (const int pass : {0, 1, 2}) {
        const bool debug = pass == 2;
        twins.forEach([&](VstTriggerPlugin& plugin) {
            plugin.setParameter(kReset, 1.0f);
            plugin.setParameter(kAutoInput, 1.0f);
            plugin.setParameter(kDebug, debug ? 1.0f : 0.0f);
            plugin.setParameter(kPhase, pass == 1 ? 1.0f : 0.0f);
        });
        if (!twins.play(std::vector<float>(take.begin(), take.begin() + lead), "background")) return;
        twins.forEach([](VstTriggerPlugin& plugin) { plugin.setParameter(kAutoInput, 0.0f); });
        if (!twins.play(std::vector<float>(take.begin() + lead, take.end()),
                        "shaped strikes, pass " + std::to_string(pass)))
            return;
    }
    EXPECT_GT(twins.events, 40);
}

TEST(QuietPath, GivesTheFullStepsStateOnBackgroundsAtTheEdgeOfSteady) {
    // One-sample half-waves in a pattern of thirteen: twelve at one level and
    // one at twice it, off by a small factor, so that every history holds a
    // largest peak this close to twice the mean. The quick tests must leave
    // the close calls to the exact one.
    Twins twins;
    std::vector<float> take;
    const std::vector<double> offsets = {-1e-3, -1e-4, -2e-5, -3e-6, -1e-7, 0.0, 1e-7, 3e-6, 2e-5, 1e-4, 1e-3};
    for (int round = 0; round < 3; ++round)
        for (const double offset : offsets) {
            const double level = 0.0011 + 0.0002 * round;
            for (int h = 0; h < 13 * 900; ++h) {
                const double peak = h % 13 == round ? 2.0 * level * (1.0 + offset) : level;
                take.push_back(static_cast<float>(take.size() % 2 ? -peak : peak));
            }
        }
    twins.forEach([](VstTriggerPlugin& plugin) {
        plugin.setParameter(kReset, 1.0f);
        plugin.setParameter(kAutoInput, 1.0f);
    });
    twins.play(take, "backgrounds at the edge of steady");
}

}  // namespace
