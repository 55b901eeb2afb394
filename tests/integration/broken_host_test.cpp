// A careless host: sample rates the engine cannot use, and incoming events
// meant for far beyond their block. Whatever it does, every note-on gets its
// note-off after it and every byte sent is valid MIDI.
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <vector>

#include "tests/integration/engine_play.h"

namespace integration {
namespace {

using testhost::HostEvent;
using testhost::TestHost;

constexpr double kRate = 48000.0;

triggersignal::Recorder recording() {
    return triggersignal::render(triggersignal::Shape{.sampleRate = kRate}, triggersignal::mixedStrikes(8, 21), 4);
}

/// Valid MIDI bytes, and every note-on of the plug-in's own channel closed by
/// a later note-off of the same note, in the order they were opened.
void expectWellFormedNotes(const std::vector<HostEvent>& events) {
    std::map<int, std::deque<long long>> open;
    int notes = 0;
    for (const HostEvent& e : events) {
        ASSERT_EQ(e.type, vst::kVstMidiType);
        EXPECT_GE(e.status(), 0x80) << "status byte at " << e.position;
        EXPECT_LT(e.data1(), 0x80) << "data byte at " << e.position;
        EXPECT_LT(e.data2(), 0x80) << "data byte at " << e.position;
        if (e.status() == 0x90) {
            EXPECT_GE(e.data2(), 1) << "a note-on of velocity 0 at " << e.position;
            open[e.data1()].push_back(e.position);
            ++notes;
        } else if (e.status() == 0x80) {
            std::deque<long long>& waiting = open[e.data1()];
            ASSERT_FALSE(waiting.empty())
                << "note-off of " << int(e.data1()) << " at " << e.position << " before its note-on";
            EXPECT_GT(e.position, waiting.front()) << "zero-length or reversed note " << int(e.data1());
            waiting.pop_front();
        }
    }
    for (const auto& [note, waiting] : open) EXPECT_TRUE(waiting.empty()) << "note " << note << " never ends";
    EXPECT_GT(notes, 0);
}

std::vector<HostEvent> notesOnly(const std::vector<HostEvent>& events) {
    std::vector<HostEvent> notes;
    for (const HostEvent& e : events)
        if ((e.status() & 0xF0) == 0x80 || (e.status() & 0xF0) == 0x90) notes.push_back(e);
    return notes;
}

void expectSameNotes(const std::vector<HostEvent>& actual, const std::vector<HostEvent>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].position, expected[i].position) << "event " << i;
        EXPECT_EQ(actual[i].status(), expected[i].status()) << "event " << i;
        EXPECT_EQ(actual[i].data1(), expected[i].data1()) << "event " << i;
        EXPECT_EQ(actual[i].data2(), expected[i].data2()) << "event " << i;
    }
}

// A rate that is not finite, not positive, or out of all proportion, whether
// the host asks for it or answers it, leaves the rate in force: the notes
// are those of a host that never said it.
TEST(BrokenHost, UnusableSampleRatesLeaveThePreviousRate) {
    const triggersignal::Recorder signal = recording();
    const Played reference = play(signal.samples(), kRate, {512});
    expectWellFormedNotes(reference.events);

    struct Case {
        const char* name;
        float requested;
        vst::VstIntPtr answered;  // the host's answer is a whole number
    };
    const Case cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"0", 0.0f, 0},
        {"-44100", -44100.0f, -44100},
        {"inf", std::numeric_limits<float>::infinity(), std::numeric_limits<vst::VstIntPtr>::max()},
        {"1e9", 1e9f, 1000000000},
        {"1e-30", 1e-30f, 0},
    };
    for (const Case& c : cases) {
        for (const bool fromAnswer : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fromAnswer ? " answered" : " requested"));
            // A good rate first; then the broken one, as the host's request
            // (with an answer of 0, "unknown") or as its answer.
            TestHost host(kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(0));
            ASSERT_NE(host.effect(), nullptr) << host.error();
            host.setParameter(param::kDefaultsLatch, 1.0f);
            host.resume(static_cast<float>(kRate), 512);
            host.suspend();
            if (fromAnswer) host.settings().sampleRateAnswer = c.answered;
            host.resume(fromAnswer ? static_cast<float>(kRate) : c.requested, 512);
            host.clearRecords();
            host.process(signal.samples(), std::vector<float>(signal.size()), {512});
            expectWellFormedNotes(host.events());
            expectSameNotes(host.events(), reference.events);
        }
    }
}

// Incoming events whose deltaFrames lie far beyond their block go out at the
// block's last frame; those inside it keep their time. The plug-in's own
// note-offs still come 50 ms after their note-ons.
TEST(BrokenHost, FarFutureIncomingEventsGoOutWithinTheirBlock) {
    const triggersignal::Recorder signal = recording();
    const Played reference = play(signal.samples(), kRate, {512});

    TestHost host(kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(kRate)));
    ASSERT_NE(host.effect(), nullptr) << host.error();
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.resume(static_cast<float>(kRate), 512);
    host.clearRecords();

    // Controller changes on channel 2: forwarded as they are, and no note to
    // gate the plug-in's own strikes. 24 a block, 22 of them at INT_MAX.
    constexpr int kBlock = 512;
    constexpr int kPerBlock = 24;
    const auto controller = [](int value, int deltaFrames) {
        vst::VstMidiEvent event{};
        event.type = vst::kVstMidiType;
        event.byteSize = sizeof event;
        event.deltaFrames = deltaFrames;
        event.midiData[0] = static_cast<char>(0xB1);
        event.midiData[1] = 7;
        event.midiData[2] = static_cast<char>(value);
        return event;
    };
    const std::vector<float>& samples = signal.samples();
    std::size_t blocks = 0;
    for (std::size_t at = 0; at < samples.size(); at += kBlock, ++blocks) {
        std::vector<vst::VstMidiEvent> incoming;
        for (int k = 0; k < kPerBlock - 2; ++k) incoming.push_back(controller(k, INT_MAX));
        incoming.push_back(controller(100, 3));
        incoming.push_back(controller(101, kBlock));  // one past the block
        host.sendMidi(incoming);
        const std::size_t length = std::min<std::size_t>(kBlock, samples.size() - at);
        const std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                       samples.begin() + static_cast<std::ptrdiff_t>(at + length));
        host.process(piece, std::vector<float>(length), {kBlock});
    }

    std::vector<HostEvent> forwarded;
    for (const HostEvent& e : host.events())
        if (e.status() == 0xB1) forwarded.push_back(e);
    ASSERT_EQ(forwarded.size(), blocks * kPerBlock) << "every incoming event is forwarded";
    for (const HostEvent& e : forwarded) {
        const long long blockStart = e.block * kBlock;
        const int length =
            static_cast<int>(std::min<std::size_t>(kBlock, samples.size() - static_cast<std::size_t>(blockStart)));
        EXPECT_EQ(e.position - e.deltaFrames, blockStart);
        EXPECT_EQ(e.deltaFrames, e.data2() == 100 ? 3 : length - 1) << "value " << int(e.data2());
        EXPECT_EQ(e.midi.reserved1, 0x63);
    }
    const std::vector<HostEvent> notes = notesOnly(host.events());
    expectWellFormedNotes(notes);
    expectSameNotes(notes, reference.events);
}

// Every note-on followed by its note-off trunc(50 ms at `rate`) later.
void expectNoteLengthsAt(const std::vector<HostEvent>& events, double rate) {
    std::map<int, std::deque<long long>> open;
    int notes = 0;
    for (const HostEvent& e : notesOnly(events)) {
        if (e.status() == 0x90) {
            open[e.data1()].push_back(e.position);
            ++notes;
        } else {
            ASSERT_FALSE(open[e.data1()].empty());
            EXPECT_EQ(e.position - open[e.data1()].front(), noteOffDelay(rate)) << "note-off at " << e.position;
            open[e.data1()].pop_front();
        }
    }
    EXPECT_GT(notes, 0);
}

// A host that processes before its first resume gets the rate VST 2.4 hosts
// assume (44.1 kHz): the notes of a host that resumed at it, 50 ms long, not
// zero-length ones.
TEST(BrokenHost, ProcessingBeforeTheFirstResumeRunsAt44100) {
    constexpr double kDefaultRate = 44100.0;
    const triggersignal::Recorder signal =
        triggersignal::render(triggersignal::Shape{.sampleRate = kDefaultRate}, triggersignal::mixedStrikes(8, 21), 4);
    const Played reference = play(signal.samples(), kDefaultRate, {512});

    TestHost host(kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(0));
    ASSERT_NE(host.effect(), nullptr) << host.error();
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.process(signal.samples(), std::vector<float>(signal.size()), {512});
    expectWellFormedNotes(host.events());
    expectNoteLengthsAt(host.events(), kDefaultRate);
    expectSameNotes(notesOnly(host.events()), notesOnly(reference.events));
}

// A rate the host sets after resume, with a host that answers 0 ("unknown")
// to the rate query, is the rate the notes are timed by.
TEST(BrokenHost, ARateSetAfterResumeHoldsWhenTheHostAnswersZero) {
    constexpr double kHighRate = 96000.0;
    const triggersignal::Recorder signal =
        triggersignal::render(triggersignal::Shape{.sampleRate = kHighRate}, triggersignal::mixedStrikes(8, 21), 4);
    const Played reference = play(signal.samples(), kHighRate, {512});

    TestHost host(kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(0));
    ASSERT_NE(host.effect(), nullptr) << host.error();
    host.setParameter(param::kDefaultsLatch, 1.0f);
    host.resume(44100.0f, 512);
    host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kHighRate));
    host.process(signal.samples(), std::vector<float>(signal.size()), {512});
    expectNoteLengthsAt(host.events(), kHighRate);
    expectSameNotes(notesOnly(host.events()), notesOnly(reference.events));
}

}  // namespace
}  // namespace integration
