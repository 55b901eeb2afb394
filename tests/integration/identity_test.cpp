// What a host learns when it loads the plug-in: entry points, identity,
// capabilities, and the sample rate it hands over on resume.
#include <string>
#include <vector>

#include "tests/integration/plugin_fixture.h"
#include "tests/integration/trigger_signal.h"

namespace integration {
namespace {

using testhost::HostSettings;
using testhost::TestHost;

TEST_F(PluginTest, IdentityAsAHostSeesIt) {
    const vst::AEffect& effect = *host.effect();
    EXPECT_EQ(effect.magic, vst::kEffectMagic);
    EXPECT_EQ(testhost::fourCharString(effect.uniqueID), "KwZq");
    EXPECT_EQ(effect.uniqueID, vst::fourCharCode('K', 'w', 'Z', 'q'));
    EXPECT_EQ(effect.version, 1);
    EXPECT_EQ(effect.numInputs, 2);
    EXPECT_EQ(effect.numOutputs, 2);
    EXPECT_EQ(effect.flags, vst::effFlagsHasEditor | vst::effFlagsCanReplacing);
    EXPECT_EQ(effect.numPrograms, kProgramCount);
    EXPECT_EQ(effect.numParams, kParameterCount);
    EXPECT_NE(effect.dispatcher, nullptr);
    EXPECT_NE(effect.setParameter, nullptr);
    EXPECT_NE(effect.getParameter, nullptr);
    EXPECT_NE(effect.processReplacing, nullptr);

    struct TextAnswer {
        vst::VstInt32 opcode;
        const char* text;
    };
    for (const TextAnswer& expected :
         {TextAnswer{vst::effGetEffectName, "Brannowick FREE"}, TextAnswer{vst::effGetProductString, "Brannowick FREE"},
          TextAnswer{vst::effGetVendorString, "Quarrybell"}}) {
        SCOPED_TRACE(expected.opcode);
        testhost::TextBuffer buffer;
        EXPECT_EQ(host.dispatch(expected.opcode, 0, 0, buffer.data()), 1);
        EXPECT_EQ(buffer.text(), expected.text);
    }
    EXPECT_EQ(host.dispatch(vst::effGetVendorVersion), 1000);
}

TEST_F(PluginTest, OtherRequestsGetTheInterfaceDefaults) {
    EXPECT_EQ(host.dispatch(vst::effGetPlugCategory), vst::kPlugCategUnknown);
    EXPECT_EQ(host.dispatch(vst::effGetVstVersion), 2400);
    EXPECT_EQ(host.dispatch(vst::effGetTailSize), 0);
    void* chunk = nullptr;
    EXPECT_EQ(host.dispatch(vst::effGetChunk, 0, 0, &chunk), 0);
    for (int index = 0; index < kParameterCount; ++index)
        EXPECT_EQ(host.dispatch(vst::effCanBeAutomated, index), 1) << index;
}

TEST(EntryPoint, BothSymbolsCreateThePlugin) {
    for (const char* symbol : {"VSTPluginMain", "main"}) {
        SCOPED_TRACE(symbol);
        TestHost host(kPluginPath, HostSettings().withEntrySymbol(symbol));
        ASSERT_TRUE(host.loaded()) << host.error();
        ASSERT_NE(host.effect(), nullptr);
        EXPECT_EQ(host.effect()->uniqueID, vst::fourCharCode('K', 'w', 'Z', 'q'));
    }
}

TEST(EntryPoint, HostThatAnswersVersionZeroGetsNothing) {
    for (const char* symbol : {"VSTPluginMain", "main"}) {
        SCOPED_TRACE(symbol);
        TestHost host(kPluginPath, HostSettings().withEntrySymbol(symbol).withVersionAnswer(0));
        ASSERT_TRUE(host.loaded()) << host.error();
        EXPECT_EQ(host.effect(), nullptr);
        // No object was built: the version question is the only call.
        ASSERT_EQ(host.calls().size(), 1u);
        EXPECT_EQ(host.calls()[0].opcode, vst::audioMasterVersion);
    }
}

TEST(EntryPoint, ConstructionAnnouncesTheCalibrationStartOfProgramZero) {
    TestHost host(kPluginPath);
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.automations(), kCalibrationStart);
}

TEST_F(PluginTest, CanDoAnswersYesOrNoNeverDontKnow) {
    struct Case {
        const char* text;
        vst::VstIntPtr answer;
    };
    const Case cases[] = {
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1},
        {"sendVstEvents", 1},
        {"sendVstMidiEvent", 1},
        {"sendVstMidiEvents", -1},  // trailing s
        {"SendVstMidiEvent", -1},   // other letter case
        {"sendvstmidievent", -1},
        {"sendVstMidiEvent ", -1},  // trailing space
        {"sendVstMidi", -1},        // prefix
        {"", -1},
        {"receiveVstSysexEvent", -1},
        {"offline", -1},
        {"bypass", -1},
        {"midiProgramNames", -1},
        {"plugAsChannelInsert", -1},
        {"2in2out", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(host.canDo(c.text), c.answer) << '"' << c.text << '"';
}

// The rate only shows in the engine's time limits; what the host sees is that
// resume asks for it, whatever the answer, and the plug-in carries on.
TEST(Resume, AsksTheHostForTheSampleRate) {
    for (vst::VstIntPtr rate : {48000, 44100, 0}) {
        SCOPED_TRACE(rate);
        TestHost host(kPluginPath, HostSettings().withSampleRateAnswer(rate));
        ASSERT_NE(host.effect(), nullptr);
        host.clearRecords();
        host.dispatch(vst::effMainsChanged, 0, 1);
        EXPECT_EQ(host.sampleRateQueries(), 1);
        host.dispatch(vst::effMainsChanged, 0, 0);
        EXPECT_EQ(host.sampleRateQueries(), 1) << "suspend asks nothing";

        host.dispatch(vst::effMainsChanged, 0, 1);
        host.setParameter(param::kDefaultsLatch, 1.0f);  // keep the machine's defaults file out of this
        const std::vector<float> burst(4096, 0.5f);
        const testhost::ProcessResult out = host.process(burst, burst, {512});
        EXPECT_EQ(out.left, std::vector<float>(burst.size(), 0.0f));
        EXPECT_EQ(out.right, std::vector<float>(burst.size(), 0.0f));
    }
}

// The rate resume takes shows in every time limit; the note-off's 50 ms is the
// plainest: 2400 frames at 48 kHz, and trunc(50 x 44.1) = 2205 when the host
// answers 0 and the rate stored at construction stands.
TEST(Resume, TheEngineRunsAtTheRateTheHostAnswers) {
    struct Case {
        vst::VstIntPtr answer;
        double rate;
        long long noteOffDelay;
    };
    for (const Case& c : {Case{48000, 48000.0, 2400}, Case{0, 44100.0, 2205}}) {
        SCOPED_TRACE(c.answer);
        TestHost host(kPluginPath, HostSettings().withSampleRateAnswer(c.answer));
        ASSERT_NE(host.effect(), nullptr);
        host.setParameter(param::kDefaultsLatch, 1.0f);
        host.dispatch(vst::effMainsChanged, 0, 1);  // no effSetSampleRate: only the query's answer counts
        triggersignal::Shape shape;
        shape.sampleRate = c.rate;
        const auto recording = triggersignal::render(shape, {triggersignal::Strike{}}, 7);
        host.process(recording.samples(), std::vector<float>(recording.size()), {512});
        std::vector<long long> on, off;
        for (const testhost::HostEvent& e : host.events()) {
            if (e.status() == 0x90) on.push_back(e.position);
            if (e.status() == 0x80) off.push_back(e.position);
        }
        ASSERT_EQ(on.size(), 1u);
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0] - on[0], c.noteOffDelay);
    }
}

}  // namespace
}  // namespace integration
