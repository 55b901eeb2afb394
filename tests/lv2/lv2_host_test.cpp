// The built LV2 bundle through the lilv test host: the same MIDI as the VST
// build, the announcements and their frames, state and presets, bad messages.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "params/parameters.h"
#include "tests/host/test_host.h"
#include "tests/lv2/lilv_host.h"

namespace {

constexpr const char* kUri = "urn:quarrybell:brannowick-free";
constexpr const char* kPrefix = "urn:quarrybell:brannowick-free#";

lv2host::World& world() {
    static lv2host::World w(BRANNOWICK_LV2_DIR);
    return w;
}

std::vector<float> exampleLeft(double& rate) {
    std::vector<float> left = lv2host::readLeftChannel(BRANNOWICK_EXAMPLE_PATH, rate);
    EXPECT_FALSE(left.empty());
    return left;
}

/// An incoming MIDI event both builds receive at the same position.
struct Incoming {
    long long position;
    std::uint8_t status, data1, data2;
};
const std::vector<Incoming> kIncoming = {
    {30000, 0x90, 45, 100}, {30000, 0x80, 45, 0}, {400001, 0x99, 50, 20}, {700123, 0xB0, 7, 64}};

struct Note {
    long long position;
    std::uint8_t status, data1, data2;
    bool operator==(const Note&) const = default;
};

std::vector<Note> playVst(const std::vector<float>& left, double rate, int block) {
    testhost::TestHost host(BRANNOWICK_PLUGIN_PATH,
                            testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(rate)));
    EXPECT_NE(host.effect(), nullptr) << host.error();
    if (!host.effect()) return {};
    host.setParameter(params::kDefaultsLatch, 1.0f);  // no machine defaults file
    host.setParameter(params::kHitCurve, 0.3f);
    host.resume(static_cast<float>(rate), block);
    const std::vector<float> right(left.size(), 0.0f);
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
        const auto n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
        std::vector<vst::VstMidiEvent> events;
        for (const Incoming& in : kIncoming)
            if (in.position >= static_cast<long long>(at) && in.position < static_cast<long long>(at) + n) {
                vst::VstMidiEvent e{};
                e.type = vst::kVstMidiType;
                e.byteSize = sizeof e;
                e.deltaFrames = static_cast<vst::VstInt32>(in.position - static_cast<long long>(at));
                e.midiData[0] = static_cast<char>(in.status);
                e.midiData[1] = static_cast<char>(in.data1);
                e.midiData[2] = static_cast<char>(in.data2);
                events.push_back(e);
            }
        if (!events.empty()) host.sendMidi(events);
        const std::vector<float> l(left.begin() + static_cast<std::ptrdiff_t>(at),
                                   left.begin() + static_cast<std::ptrdiff_t>(at) + n);
        host.process(l, std::vector<float>(l.size()), {n});
    }
    std::vector<Note> notes;
    for (const testhost::HostEvent& e : host.events())
        if (e.type == vst::kVstMidiType) notes.push_back({e.position, e.status(), e.data1(), e.data2()});
    return notes;
}

std::vector<Note> playLv2(const std::vector<float>& left, double rate, std::uint32_t block, bool& wellFormed) {
    lv2host::Instance lv2(world(), kUri, rate);
    EXPECT_TRUE(lv2.ok());
    if (!lv2.ok()) return {};
    const std::int32_t on = 1;
    lv2.setProperty(std::string(kPrefix) + "defaults_latch", lv2.urids().map(LV2_ATOM__Bool), &on, sizeof on);
    lv2.setParameter("hit_curve", 0.3f);
    for (std::size_t at = 0; at < left.size(); at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, left.size() - at));
        for (const Incoming& in : kIncoming)
            if (in.position >= static_cast<long long>(at) && in.position < static_cast<long long>(at + n))
                lv2.midi(in.position - static_cast<long long>(at),
                         {in.status, in.data1, static_cast<std::uint8_t>(in.data2)});
        lv2.run(left.data() + at, nullptr, n);
    }
    wellFormed = lv2.notifyWellFormed();
    std::vector<Note> notes;
    for (const lv2host::OutMidi& e : lv2.midiOut()) {
        EXPECT_EQ(e.bytes.size(), 3u);
        notes.push_back({e.position, e.bytes[0], e.bytes.size() > 1 ? e.bytes[1] : std::uint8_t{0},
                         e.bytes.size() > 2 ? e.bytes[2] : std::uint8_t{0}});
    }
    return notes;
}

}  // namespace

TEST(Lv2Bundle, ParametersAndPortsStartWhereTheVstBuildStarts) {
    // The Turtle's lv2:default of each parameter and port, as lilv reads it,
    // against the declaration's start values, which the VST build uses.
    LilvWorld* w = world().get();
    const LilvPlugin* plugin = world().plugin(kUri);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), 12u);  // lilv reads the plug-in's data now
    LilvNode* defaultKey = lilv_new_uri(w, "http://lv2plug.in/ns/lv2core#default");
    int found = 0;
    for (const params::Parameter& p : params::kParameters) {
        if (!params::isStored(p)) continue;
        LilvNode* subject = lilv_new_uri(w, (std::string(kPrefix) + p.symbol).c_str());
        LilvNode* value = lilv_world_get(w, subject, defaultKey, nullptr);
        ASSERT_NE(value, nullptr) << p.symbol;
        EXPECT_EQ(lilv_node_as_float(value), p.start) << p.symbol;
        ++found;
        lilv_node_free(value);
        lilv_node_free(subject);
    }
    EXPECT_EQ(found, 21);
    lilv_node_free(defaultKey);
    LilvNode* debug = lilv_new_string(w, "debug");
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, debug);
    ASSERT_NE(port, nullptr);
    LilvNode* start = nullptr;
    lilv_port_get_range(plugin, port, &start, nullptr, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(lilv_node_as_float(start), params::parameter(params::kDebug).start);
    lilv_node_free(start);
    lilv_node_free(debug);
}

TEST(Lv2Bundle, FindsThePluginAndItsSixteenPresets) {
    const LilvPlugin* plugin = world().plugin(kUri);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(lilv_plugin_get_num_ports(plugin), 12u);
    LilvNode* preset = lilv_new_uri(world().get(), "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNodes* presets = lilv_plugin_get_related(plugin, preset);
    EXPECT_EQ(lilv_nodes_size(presets), 16u);
    lilv_nodes_free(presets);
    lilv_node_free(preset);
}

// The engine's events, their positions and bytes, with the recording
// calibrating itself and incoming MIDI forwarded: bit for bit the VST build's.
class SameEventsAsVst : public ::testing::TestWithParam<int> {};

TEST_P(SameEventsAsVst, OnTheExampleRecording) {
    double rate = 0;
    const std::vector<float> left = exampleLeft(rate);
    ASSERT_FALSE(left.empty());
    const std::vector<Note> vst = playVst(left, rate, GetParam());
    bool wellFormed = false;
    const std::vector<Note> lv2 = playLv2(left, rate, static_cast<std::uint32_t>(GetParam()), wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_GT(vst.size(), 150u);  // 78 strokes as pairs, and the forwarded events
    ASSERT_EQ(lv2.size(), vst.size());
    for (std::size_t i = 0; i < vst.size(); ++i) ASSERT_EQ(lv2[i], vst[i]) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(Blocks, SameEventsAsVst, ::testing::Values(1, 64, 512, 4096));

TEST(Lv2Announcements, AtTheFrameOfTheChangeOncePerBlockWithTheLastValue) {
    lv2host::Instance lv2(world(), kUri, 48000.0);
    ASSERT_TRUE(lv2.ok());
    lv2.run(nullptr, nullptr, 64);  // the first block announces every value
    lv2.clearRecords();

    lv2.setParameter("hit_curve", 0.25f, 100);
    lv2.setParameter("hit_curve", 0.75f, 300);
    lv2.setParameter("ss_note", 2.0f, 17);  // clamped to 1
    lv2.setParameter("phase_invert", 1.0f, 5);
    lv2.run(nullptr, nullptr, 512);
    const auto& sets = lv2.setsOut();
    ASSERT_EQ(sets.size(), 3u);
    // In frame order.
    EXPECT_EQ(sets[0].property, std::string(kPrefix) + "phase_invert");
    EXPECT_EQ(sets[0].frame, 5);
    EXPECT_EQ(sets[1].property, std::string(kPrefix) + "ss_note");
    EXPECT_EQ(sets[1].frame, 17);
    EXPECT_EQ(sets[1].value, 1.0f);
    EXPECT_EQ(sets[2].property, std::string(kPrefix) + "hit_curve");
    EXPECT_EQ(sets[2].frame, 300);
    EXPECT_EQ(sets[2].value, 0.75f);

    // patch:Get of one, then of all, at the frame asked.
    lv2.clearRecords();
    lv2.getParameter("hit_curve", 9);
    lv2.run(nullptr, nullptr, 32);
    ASSERT_EQ(lv2.setsOut().size(), 1u);
    EXPECT_EQ(lv2.setsOut()[0].frame, 9);
    EXPECT_EQ(lv2.setsOut()[0].value, 0.75f);
    lv2.clearRecords();
    lv2.getParameter("", 3);
    lv2.run(nullptr, nullptr, 32);
    EXPECT_EQ(lv2.setsOut().size(), 21u);
    for (const lv2host::OutSet& s : lv2.setsOut()) EXPECT_EQ(s.frame, 3);
    EXPECT_TRUE(lv2.notifyWellFormed());
}

TEST(Lv2UserChanges, TheCoreCouplesCalibrateAndGainOnTheUsersChangesOnly) {
    lv2host::Instance lv2(world(), kUri, 48000.0);
    ASSERT_TRUE(lv2.ok());
    lv2.run(nullptr, nullptr, 64);
    auto announced = [&lv2] {
        std::map<std::string, float> values;
        for (const lv2host::OutSet& s : lv2.setsOut()) values[s.property.substr(std::strlen(kPrefix))] = s.value;
        return values;
    };
    // The user turns calibration off, then turns the gain: that turn stays a
    // plain gain change. Switching calibration on puts the gain to full
    // scale; the first turn after it keeps calibrating, the next ends it.
    lv2.userSet("auto_input", 0.0f, 1);
    lv2.run(nullptr, nullptr, 64);
    lv2.clearRecords();
    lv2.userSet("auto_input", 1.0f, 2);
    lv2.run(nullptr, nullptr, 64);
    lv2.run(nullptr, nullptr, 64);
    std::map<std::string, float> values = announced();
    EXPECT_EQ(values["input_scaler"], 1.0f);
    EXPECT_EQ(values["auto_input"], 1.0f);
    lv2.clearRecords();
    lv2.userSet("input_scaler", 0.5f, 3);
    lv2.run(nullptr, nullptr, 64);
    lv2.run(nullptr, nullptr, 64);
    values = announced();
    EXPECT_EQ(values["input_scaler"], 0.5f);
    EXPECT_EQ(values.count("auto_input"), 0u) << "the first turn after arming keeps calibrating";
    lv2.clearRecords();
    lv2.userSet("input_scaler", 0.4f, 4);
    lv2.run(nullptr, nullptr, 64);
    lv2.run(nullptr, nullptr, 64);
    values = announced();
    EXPECT_EQ(values["auto_input"], 0.0f) << "a later turn ends the calibration";
    for (const lv2host::OutSet& s : lv2.setsOut())
        if (s.property == std::string(kPrefix) + "auto_input") {
            EXPECT_EQ(s.block, lv2.blocks() - 2) << "in the block of the turn";
            EXPECT_EQ(s.frame, 4) << "at the turn's frame";
        }

    // A host switching calibration on arms nothing: the user's next turn
    // of the gain ends it.
    lv2.setParameter("auto_input", 1.0f, 5);
    lv2.run(nullptr, nullptr, 64);
    lv2.run(nullptr, nullptr, 64);
    lv2.clearRecords();
    lv2.userSet("input_scaler", 0.3f, 6);
    lv2.run(nullptr, nullptr, 64);
    lv2.run(nullptr, nullptr, 64);
    values = announced();
    EXPECT_EQ(values["input_scaler"], 0.3f);
    EXPECT_EQ(values["auto_input"], 0.0f) << "the host's switch did not arm the first turn";
}

TEST(Lv2Commands, ResetRunsOnTheCommandAndSaysWhenItIsDone) {
    lv2host::Instance lv2(world(), kUri, 48000.0);
    ASSERT_TRUE(lv2.ok());
    for (int b = 0; b < 4; ++b) lv2.run(nullptr, nullptr, 256);
    lv2.clearRecords();
    // A patch:Set of the button's status is no command.
    lv2.setParameter("reset", 1.0f, 3);
    lv2.run(nullptr, nullptr, 256);
    EXPECT_TRUE(lv2.setsOut().empty());
    lv2.command("Reset", 10);
    lv2.run(nullptr, nullptr, 256);
    // The reset runs in this block: the button's status, raised and lowered
    // in it, is announced once with its last value, and the reset announces
    // the panel's values again.
    // The plug-in takes a block's messages at its start, and the engine runs
    // the reset at its first sample: everything it announces is at frame 0,
    // none at the block's end.
    std::map<std::string, float> announced;
    for (const lv2host::OutSet& s : lv2.setsOut()) {
        announced[s.property.substr(std::strlen(kPrefix))] = s.value;
        EXPECT_EQ(s.frame, 0) << s.property;
    }
    EXPECT_EQ(announced.count("reset"), 1u);
    EXPECT_EQ(announced["reset"], 0.0f);
    for (const char* symbol : {"input_scaler", "auto_input", "hit_curve", "ss_note"})
        EXPECT_EQ(announced.count(symbol), 1u) << symbol;
    EXPECT_TRUE(lv2.notifyWellFormed());
}

TEST(Lv2Announcements, LearnedValuesAtMostOncePerParameterPerBlock) {
    double rate = 0;
    const std::vector<float> left = exampleLeft(rate);
    ASSERT_FALSE(left.empty());
    lv2host::Instance lv2(world(), kUri, rate);
    ASSERT_TRUE(lv2.ok());
    lv2.play(std::vector<float>(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(rate * 8)), 4096);
    std::map<std::pair<long long, std::string>, int> perBlock;
    int gain = 0;
    for (const lv2host::OutSet& s : lv2.setsOut()) {
        const int count = ++perBlock[{s.block, s.property}];
        EXPECT_EQ(count, 1) << s.property << " in block " << s.block;
        if (s.block > 0 && s.property == std::string(kPrefix) + "input_scaler") ++gain;
    }
    EXPECT_GT(gain, 0) << "the calibration learned the gain";
    EXPECT_LT(lv2.announced("input_scaler"), 1.0f);
    EXPECT_TRUE(lv2.notifyWellFormed());
}

TEST(Lv2State, SavedAndRestoredIntoANewInstance) {
    lv2host::Instance a(world(), kUri, 48000.0);
    ASSERT_TRUE(a.ok());
    a.setParameter("hit_curve", 0.125f);
    a.setParameter("ss_min_velocity", 0.5f);
    a.setParameter("auto_input", 0.0f);
    a.setDebug(1.0f);
    a.run(nullptr, nullptr, 256);
    LilvState* saved = a.saveState();
    ASSERT_NE(saved, nullptr);

    lv2host::Instance b(world(), kUri, 48000.0);
    ASSERT_TRUE(b.ok());
    b.restoreState(saved);
    b.getParameter("");
    b.run(nullptr, nullptr, 256);
    EXPECT_EQ(b.announced("hit_curve"), 0.125f);
    EXPECT_EQ(b.announced("ss_min_velocity"), 0.5f);
    EXPECT_EQ(b.announced("auto_input"), 0.0f);
    LilvState* again = b.saveState();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(lilv_state_equals(saved, again));
    char* text = lilv_state_to_string(world().get(), a.urids().mapFeature(), a.urids().unmapFeature(), saved,
                                      "urn:test:state", nullptr);
    ASSERT_NE(text, nullptr);
    const std::string turtle = text;
    lilv_free(text);
    for (const char* key : {"state_version", "programs", "program_names", "current_program", "defaults_latch"})
        EXPECT_NE(turtle.find(key), std::string::npos) << key;
    EXPECT_NE(turtle.find("\"Init\""), std::string::npos);
    lilv_state_free(saved);
    lilv_state_free(again);
}

TEST(Lv2Presets, EachAppliedGivesTheProgramsValues) {
    const LilvPlugin* plugin = world().plugin(kUri);
    ASSERT_NE(plugin, nullptr);
    lv2host::Instance lv2(world(), kUri, 48000.0);
    ASSERT_TRUE(lv2.ok());
    LilvNode* presetClass = lilv_new_uri(world().get(), "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* label = lilv_new_uri(world().get(), "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    std::vector<std::string> labels;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world().get(), preset);
        LilvNodes* names = lilv_world_find_nodes(world().get(), preset, label, nullptr);
        if (names) labels.push_back(lilv_node_as_string(lilv_nodes_get_first(names)));
        lilv_nodes_free(names);
        // Away from the start values first.
        for (int index : {params::kHitCurve, params::kSsNote, params::kPhase, params::kHitDecay})
            lv2.setParameter(params::parameter(index).symbol, 0.9f);
        lv2.run(nullptr, nullptr, 16);
        LilvState* state = lilv_state_new_from_world(world().get(), lv2.urids().mapFeature(), preset);
        ASSERT_NE(state, nullptr);
        lv2.restoreState(state);
        lilv_state_free(state);
        lv2.clearRecords();
        lv2.getParameter("");
        lv2.run(nullptr, nullptr, 16);
        for (const params::Parameter& p : params::kParameters)
            if (params::isStored(p)) {
                EXPECT_EQ(lv2.announced(p.symbol), p.start) << p.symbol;
            }
    }
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expected;
    for (int n = 1; n <= 16; ++n) expected.push_back("Init " + std::to_string(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(labels, expected);
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
}

TEST(Lv2Messages, BadOnesAreIgnoredAndNothingIsWrittenPastTheBuffer) {
    for (std::uint32_t capacity : {0u, 8u, 16u, 40u, 100u, 1u << 16}) {
        lv2host::Instance lv2(world(), kUri, 48000.0, capacity);
        ASSERT_TRUE(lv2.ok());
        auto& u = lv2.urids();
        const float nan = std::nanf("");
        const double d = 0.5;
        const std::int32_t i = 1;
        lv2.setProperty(std::string(kPrefix) + "no_such_parameter", u.map(LV2_ATOM__Float), &d, sizeof(float));
        lv2.setProperty(std::string(kPrefix) + "hit_curve", u.map(LV2_ATOM__String), "0.2", 4);
        lv2.setProperty(std::string(kPrefix) + "hit_curve", u.map(LV2_ATOM__Float), &nan, sizeof nan);
        lv2.setProperty(std::string(kPrefix) + "hit_curve", u.map(LV2_ATOM__Float), &i, 2);  // too short
        lv2.setProperty(std::string(kPrefix) + "ss_curve", u.map(LV2_ATOM__Double), &d, sizeof d);
        lv2.raw(0, u.map("urn:test:unknown-type"), &d, sizeof d);
        lv2.raw(0, u.map(LV2_ATOM__Object), &i, 2);  // an object too short for its body
        lv2.midi(5, {0xF0, 1, 2, 3, 4, 0xF7});       // system exclusive: not forwarded
        lv2.midi(-3, {0x90, 60, 1});
        for (int b = 0; b < 4; ++b) lv2.run(nullptr, nullptr, 64);
        EXPECT_TRUE(lv2.notifyWellFormed()) << "capacity " << capacity;
        if (capacity == (1u << 16)) {
            EXPECT_EQ(lv2.announced("hit_curve"), params::parameter(params::kHitCurve).start);
            EXPECT_EQ(lv2.announced("ss_curve"), 0.5f);
            ASSERT_EQ(lv2.midiOut().size(), 1u);  // the note, forwarded at frame 0
            EXPECT_EQ(lv2.midiOut()[0].frame, 0);
        }
    }
}

TEST(Lv2Ports, IndicatorsAndSilentOutputs) {
    double rate = 0;
    const std::vector<float> left = exampleLeft(rate);
    ASSERT_FALSE(left.empty());
    lv2host::Instance lv2(world(), kUri, rate);
    ASSERT_TRUE(lv2.ok());
    float meter = 0.0f, hit = 0.0f;
    for (std::size_t at = 0; at + 512 <= left.size() && at < static_cast<std::size_t>(rate * 6); at += 512) {
        lv2.run(left.data() + at, nullptr, 512);
        meter = std::max(meter, lv2.indicator("gui_vu"));
        hit = std::max(hit, lv2.indicator("gui_hit"));
    }
    EXPECT_GT(meter, 0.0f);
    EXPECT_GT(hit, 0.0f) << "a head hit lit the pad";
    EXPECT_TRUE(lv2.notifyWellFormed());  // also: both audio outputs exactly 0.0
}
