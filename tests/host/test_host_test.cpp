// The test host against a probe plug-in whose callbacks are known: what the
// host records must be what the plug-in sent.
#include <gtest/gtest.h>

#include <vector>

#include "tests/host/test_host.h"

namespace {

using testhost::Automation;
using testhost::TestHost;

// The tests load a probe library into a TestHost, drive it through calls such as dispatch, process
// or setParameter, and compare the host's records with the callbacks the probe is known to make.
// The probe calls back from its entry point already, so records exist as soon as the host is
// built; a test that needs exact counts allows for those or calls clearRecords first. The closing
// test needs no plug-in and checks only the ID-to-text helper.
TEST(TestHost, RecordsCallbacksMadeBeforeTheEntryPointReturns) {
    TestHost host(PROBE_PLUGIN_PATH);
    ASSERT_TRUE(host.loaded()) << host.error();
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.entryName(), "VSTPluginMain");
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{3, 0.25f}}));
    // One call is the version query, the other the automation checked above.
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[0].opcode, vst::audioMasterVersion);
    // The host learns the plug-in's address only when the entry point returns, so a callback made
    // before that cannot be matched to it.
    EXPECT_FALSE(host.calls()[0].effectKnown);
}

TEST(TestHost, VersionAnswerZeroReachesThePlugin) {
    TestHost host(PROBE_PLUGIN_PATH, testhost::HostSettings().withVersionAnswer(0));
    // loaded() only says that an entry point was called, so it stays true when the plug-in then
    // refuses.
    ASSERT_TRUE(host.loaded());
    EXPECT_EQ(host.effect(), nullptr);
    // The probe gives up after the version query, so the start-up automation of the first test is
    // missing here.
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].opcode, vst::audioMasterVersion);
}

TEST(TestHost, FallsBackToMainAndCanBeToldWhichEntryToUse) {
    TestHost legacy(PROBE_LEGACY_PLUGIN_PATH);
    ASSERT_TRUE(legacy.loaded()) << legacy.error();
    EXPECT_EQ(legacy.entryName(), "main");
    EXPECT_NE(legacy.effect(), nullptr);

    // Both symbols exist in this library, and VSTPluginMain wins by default, so only the setting
    // can lead to main.
    TestHost chosen(PROBE_PLUGIN_PATH, testhost::HostSettings().withEntrySymbol("main"));
    EXPECT_EQ(chosen.entryName(), "main");
    EXPECT_NE(chosen.effect(), nullptr);

    // Naming a symbol switches the fallback off: the library that loaded through main above now
    // fails.
    TestHost missing(PROBE_LEGACY_PLUGIN_PATH, testhost::HostSettings().withEntrySymbol("VSTPluginMain"));
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(missing.error().empty());
}

TEST(TestHost, ReportsALibraryThatCannotBeOpened) {
    TestHost host("/nonexistent/plugin.so");
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(host.effect(), nullptr);
    EXPECT_FALSE(host.error().empty());
}

TEST(TestHost, EventsCarryBlockNumberAndAbsolutePosition) {
    TestHost host(PROBE_PLUGIN_PATH);
    ASSERT_NE(host.effect(), nullptr);
    // The ramps differ at every index and in sign per channel, so a shifted block, swapped
    // channels or an unwritten sample would break the comparisons below.
    std::vector<float> left(1000), right(1000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(i);
        right[i] = -static_cast<float>(i);
    }
    // Blocks 100, 300, 100, 300, 100, 100 (the rest).
    const testhost::ProcessResult out = host.process(left, right, {100, 300});
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);
    EXPECT_EQ(host.blocksProcessed(), 6);
    EXPECT_EQ(host.samplesProcessed(), 1000);

    struct Expected {
        long long block, position;
        int delta;
    };
    // The probe sends one event at the middle of each block. Block 3 starts at 100 + 300 + 100 =
    // 500 and is 300 long, so its delta is 150 and its position 650.
    const Expected expected[] = {{0, 50, 50}, {1, 250, 150}, {2, 450, 50}, {3, 650, 150}, {4, 850, 50}, {5, 950, 50}};
    ASSERT_EQ(host.events().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const testhost::HostEvent& event = host.events()[i];
        EXPECT_EQ(event.type, vst::kVstMidiType);
        EXPECT_EQ(event.block, expected[i].block);
        EXPECT_EQ(event.deltaFrames, expected[i].delta);
        EXPECT_EQ(event.position, expected[i].position);
        EXPECT_EQ(event.status(), 0x90);
        EXPECT_EQ(event.data1(), i);
    }

    // Positions keep counting from the first sample ever processed.
    host.clearRecords();
    // The sample counter survived clearRecords: the block starts at 1000, and half of its 10
    // samples gives 1005.
    host.process(std::vector<float>(10), std::vector<float>(10), {10});
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].position, 1005);
}

TEST(TestHost, ZeroLengthBlocksArePassedOn) {
    TestHost host(PROBE_PLUGIN_PATH);
    // Even with no input the size list is run through once, giving two calls of length 0.
    host.process({}, {}, {0, 0});
    EXPECT_EQ(host.blocksProcessed(), 2);
    // Four samples with sizes 0 and 2 take the calls 0, 2, 0, 2, which raises the count from 2 to
    // 6.
    const testhost::ProcessResult out = host.process(std::vector<float>(4, 1.0f), std::vector<float>(4), {0, 2});
    EXPECT_EQ(host.blocksProcessed(), 6);
    EXPECT_EQ(out.left, std::vector<float>(4, 1.0f));
}

TEST(TestHost, MidiSentToThePluginArrivesWhole) {
    TestHost host(PROBE_PLUGIN_PATH);
    std::vector<vst::VstMidiEvent> sent(3);
    for (int i = 0; i < 3; ++i) {
        sent[i].type = vst::kVstMidiType;
        sent[i].byteSize = sizeof(vst::VstMidiEvent);
        sent[i].deltaFrames = 7 * i;
        sent[i].midiData[0] = static_cast<char>(0x80);
        sent[i].midiData[1] = static_cast<char>(40 + i);
    }
    host.sendMidi(sent);
    // The probe sends back what it receives, so the events pass through both directions before
    // they are compared.
    ASSERT_EQ(host.events().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.events()[i].deltaFrames, 7 * i);
        EXPECT_EQ(host.events()[i].data1(), 40 + i);
        // No processReplacing call has run, so the events carry the number of the next one, 0.
        EXPECT_EQ(host.events()[i].block, 0);
    }
}

TEST(TestHost, RecordsEditsAutomationsAndDisplayUpdatesInOrder) {
    TestHost host(PROBE_PLUGIN_PATH);
    // Drops the automation made during loading, which would otherwise head the list.
    host.clearRecords();
    host.setParameter(1, 0.5f);
    host.setParameter(2, 0.75f);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{1, 0.5f}, {2, 0.75f}}));
    EXPECT_EQ(host.beginEdits(), (std::vector<vst::VstInt32>{1, 2}));
    EXPECT_EQ(host.endEdits(), (std::vector<vst::VstInt32>{1, 2}));
    EXPECT_EQ(host.updateDisplays(), 2);
    // Parameter 0 was never set here; the probe answers with the value set last, at index 2.
    EXPECT_EQ(host.getParameter(0), 0.75f);
    for (const testhost::HostCall& call : host.calls()) EXPECT_TRUE(call.effectKnown);
}

TEST(TestHost, SampleRateAnswerIsConfigurableDownToZero) {
    for (vst::VstIntPtr rate : {48000, 0}) {
        TestHost host(PROBE_PLUGIN_PATH, testhost::HostSettings().withSampleRateAnswer(rate));
        host.resume();
        // The probe returns the rate the host told it. resume() requests 44100, so 48000 or 0 can
        // only come from the configured answer.
        EXPECT_EQ(host.dispatch(vst::effVendorSpecific), rate);
        EXPECT_EQ(host.sampleRateQueries(), 1);
    }
}

TEST(TestHost, TextBufferShowsWhatWasWritten) {
    TestHost host(PROBE_PLUGIN_PATH);
    testhost::TextBuffer name = host.textRequest(vst::effGetEffectName, 0, 0, 16);
    EXPECT_EQ(name.text(), "Probe");
    EXPECT_EQ(name.terminator(), 5u);
    // The five letters fill bytes 0 to 4 and the terminator byte 5, so the canary must survive
    // from byte 6 on, while a check from 5 sees the terminator.
    EXPECT_TRUE(name.untouchedFrom(6));
    EXPECT_FALSE(name.untouchedFrom(5));
    // The probe leaves this request unanswered, which differs from an empty name: that would put a
    // terminator at 0.
    EXPECT_TRUE(host.textRequest(vst::effGetParamName, 0).untouched());
}

TEST(TestHost, CloseReleasesThePluginOnce) {
    TestHost host(PROBE_PLUGIN_PATH);
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
    EXPECT_EQ(host.dispatch(vst::effGetEffectName), 0);
    // A second close must do nothing, as must the destructor that follows.
    host.close();
}

TEST(TestHost, FourCharStringReadsTheMostSignificantByteFirst) {
    EXPECT_EQ(testhost::fourCharString(vst::fourCharCode('K', 'w', 'Z', 'q')), "KwZq");
    // The bytes 0x56, 0x73, 0x74, 0x50 are read from the top down as V, s, t, P.
    EXPECT_EQ(testhost::fourCharString(0x56737450), "VstP");
}

}  // namespace
