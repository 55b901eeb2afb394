// Note pairs, the pending hand-off across blocks, forwarding and crosstalk.
#include <gtest/gtest.h>

#include "tests/engine/rigs.h"

using rigs::EngineRig;
using rigs::Event;
using signals::Burst;
using signals::Signal;

namespace {

constexpr unsigned kHit = 38;
const Burst kStrike{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5};

/// One strike whose deciding sample (the first crossing) falls on `decision`.
Signal strikeDecidedAt(int decision, double rate) {
    Signal signal(static_cast<std::size_t>(decision - signals::samplesOf(4.0, rate)), 0.0f);
    signals::appendBurst(signal, kStrike, rate);
    signals::appendSilence(signal, 300, rate);
    return signal;
}

void expectInsideTheirBlocks(const std::vector<Event>& events) {
    for (const Event& e : events) {
        EXPECT_GE(e.deltaFrames, 0);
        EXPECT_LT(e.deltaFrames, e.blockLength);
    }
}

vst::VstMidiEvent midi(unsigned char status, unsigned char note, unsigned char velocity, int deltaFrames = 0) {
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = sizeof event;
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(note);
    event.midiData[2] = static_cast<char>(velocity);
    return event;
}

struct IncomingList {
    vst::VstInt32 numEvents = 0;
    vst::VstIntPtr reserved = 0;
    vst::VstEvent* events[8]{};
    const vst::VstEvents* get() const { return reinterpret_cast<const vst::VstEvents*>(this); }
    void add(void* event) { events[numEvents++] = static_cast<vst::VstEvent*>(event); }
};

}  // namespace

TEST(NoteOutput, PairAtTheFirstSampleOfABlockHasDeltaFramesOneAndTheNoteOff50MsLater) {
    // 44.1 kHz: the note-off lies trunc(50 x 44.1) + 1 = 2206 frames after the block start.
    const double rate = 44100.0;
    const int decision = 4410;
    EngineRig rig(rate);
    rig.run(strikeDecidedAt(decision, rate), {decision, 4096});
    const auto& events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].status, 0x90u);
    EXPECT_EQ(events[0].deltaFrames, 1);
    EXPECT_EQ(events[0].time, decision + 1);
    EXPECT_EQ(events[1].status, 0x80u);
    EXPECT_EQ(events[1].time, decision + 2206);
    EXPECT_EQ(events[1].deltaFrames, 2206);  // inside this 4096-frame block
    EXPECT_EQ(events[1].velocity, events[0].velocity);
}

TEST(NoteOutput, EventsBeyondTheBlockWaitForTheBlockThatContainsThem) {
    // Decided at a block's last sample: the note-on belongs to the next block's
    // first frame, the note-off 2400 frames later, several 64-frame blocks on.
    const int decision = 64 * 100 - 1;
    EngineRig rig;
    rig.run(strikeDecidedAt(decision, 48000.0), {64});
    const auto& events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].time, decision + 1);
    EXPECT_EQ(events[0].deltaFrames, 0);
    EXPECT_EQ(events[1].time, decision + 1 + 2400);
    EXPECT_EQ(events[1].deltaFrames, (decision + 1 + 2400) % 64);
    expectInsideTheirBlocks(events);
}

TEST(NoteOutput, RandomBlockPartitionsGiveTheSameEventsAtTheSameTimes) {
    // Strikes over noise with calibration running, through the plug-in object.
    Signal signal = signals::noise(700, 0.002, 48000.0, 7);
    for (int i = 0; i < 12; ++i) {
        Burst burst{.polarity = (i % 3) ? -1 : 1, .firstLobeMs = 1.0 + i % 4, .laterLobeMs = 1.5,
                    .peak = 0.05 + 0.03 * i, .halfWaves = 6 + i % 5};
        signals::appendBurst(signal, burst, 48000.0);
        signals::appendSilence(signal, 40 + 13 * i, 48000.0);
    }
    signals::Random noise(11);
    signals::addNoise(signal, 0.002, noise, static_cast<std::size_t>(signals::samplesOf(700, 48000.0)));

    rigs::PluginRig whole;
    whole.engine().debugOn = true;
    whole.run(signal, {512});
    ASSERT_GT(whole.log.notesOn(kHit).size() + whole.log.notesOn(37).size(), 5u);

    signals::Random sizes(3);
    std::vector<int> partition;
    for (int i = 0; i < 4000; ++i) partition.push_back(std::vector<int>{0, 1, 2, 3, 17, 64, 100, 511, 1024}[static_cast<std::size_t>(sizes.below(9))]);
    rigs::PluginRig cut;
    cut.engine().debugOn = true;
    cut.run(signal, partition);

    EXPECT_EQ(cut.log.events, whole.log.events);
    EXPECT_EQ(cut.automations, whole.automations);
    expectInsideTheirBlocks(cut.log.events);
    expectInsideTheirBlocks(whole.log.events);
}

TEST(NoteOutput, ForwardedEventsAreMarkedAndKeepTheirTime) {
    EngineRig rig;
    rig.run(Signal(256, 0.0f), {256});
    vst::VstMidiEvent near = midi(0x90, 60, 100, 5), far = midi(0x80, 60, 100, 700);
    vst::VstEvent sysex{};
    sysex.type = vst::kVstSysExType;
    IncomingList incoming;
    incoming.add(&near);
    incoming.add(&sysex);
    incoming.add(&far);
    EXPECT_EQ(rig.engine.processEvents(incoming.get()), 1);
    rig.run(Signal(1024, 0.0f), {256});
    const auto& events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].time, 256 + 5);
    EXPECT_EQ(events[1].time, 256 + 700);
    EXPECT_EQ(events[1].deltaFrames, 700 - 512);
    for (const Event& e : events) EXPECT_EQ(e.reserved1, 0x63);
}

TEST(NoteOutput, IncomingNotesAgainstTheSharedLevel) {
    struct Case {
        unsigned char velocity;
        bool forwarded;
    };
    for (const Case& c : {Case{5, false}, Case{10, false}, Case{20, true}}) {
        EngineRig rig;
        engine::sharedStrikeLevel = 100;
        vst::VstMidiEvent note = midi(0x91, 40, c.velocity);
        IncomingList incoming;
        incoming.add(&note);
        rig.engine.processEvents(incoming.get());
        rig.run(Signal(8, 0.0f));
        EXPECT_EQ(rig.events().size(), c.forwarded ? 1u : 0u) << int(c.velocity);
        if (c.forwarded) {
            EXPECT_EQ(engine::sharedStrikeLevel.load(), c.velocity);
            EXPECT_TRUE(rig.engine.incomingHold);
        }
    }
}

TEST(Crosstalk, AStrikeOnOneInstanceGatesWeakHeadHitsOnAnotherFor80Ms) {
    const double rate = 48000.0;
    const Burst weak{.polarity = -1, .firstLobeMs = 4.0, .laterLobeMs = 5.0, .peak = 0.08};
    Signal a, b;
    signals::appendSilence(a, 100, rate);
    signals::appendBurst(a, kStrike, rate);
    signals::appendSilence(a, 400, rate);
    // B: a weak hit 20 ms after A's, a strong one 60 ms after, a weak one 200 ms after.
    for (double at : {120.0, 160.0, 300.0}) {
        b.resize(static_cast<std::size_t>(signals::samplesOf(at, rate)), 0.0f);
        signals::appendBurst(b, at == 160.0 ? kStrike : weak, rate);
    }
    b.resize(a.size(), 0.0f);

    EngineRig first(rate), second(rate);
    for (std::size_t at = 0; at < a.size(); at += 128) {  // the host runs both, block by block
        first.run(Signal(a.begin() + at, a.begin() + at + 128), {128});
        second.run(Signal(b.begin() + at, b.begin() + at + 128), {128});
    }
    ASSERT_EQ(first.host.log.notesOn(kHit).size(), 1u);
    const auto passed = second.host.log.notesOn(kHit);
    ASSERT_EQ(passed.size(), 2u);  // the weak hit inside A's 80 ms window is gone
    EXPECT_GT(passed[0].time, signals::samplesOf(160, rate));
    EXPECT_GT(passed[1].time, signals::samplesOf(300, rate));
}

TEST(Crosstalk, OneInstanceIsNeverGatedByItsOwnNotes) {
    const double rate = 48000.0;
    Signal signal;
    signals::appendSilence(signal, 100, rate);
    signals::appendBurst(signal, kStrike, rate);
    signals::appendSilence(signal, 40, rate);
    signals::appendBurst(signal, Burst{.polarity = -1, .firstLobeMs = 4.0, .laterLobeMs = 5.0, .peak = 0.08}, rate);
    signals::appendSilence(signal, 100, rate);
    EngineRig rig(rate);
    rig.engine.decayRate = -1.0f;  // the mask is gone after 25 ms
    rig.run(signal);
    EXPECT_EQ(rig.host.log.notesOn(kHit).size(), 2u);
}
