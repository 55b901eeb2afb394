// Note pairs, the pending hand-off across blocks, forwarding and crosstalk.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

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
        Burst burst{.polarity = (i % 3) ? -1 : 1,
                    .firstLobeMs = 1.0 + i % 4,
                    .laterLobeMs = 1.5,
                    .peak = 0.05 + 0.03 * i,
                    .halfWaves = 6 + i % 5};
        signals::appendBurst(signal, burst, 48000.0);
        signals::appendSilence(signal, 40 + 13 * i, 48000.0);
    }
    signals::Random noise(11);
    signals::addNoise(signal, 0.002, noise, static_cast<std::size_t>(signals::samplesOf(700, 48000.0)));

    rigs::PluginRig whole;
    whole.engine().settings.debugOn = true;
    whole.run(signal, {512});
    ASSERT_GT(whole.log.notesOn(kHit).size() + whole.log.notesOn(37).size(), 5u);

    signals::Random sizes(3);
    std::vector<int> partition;
    for (int i = 0; i < 4000; ++i)
        partition.push_back(
            std::vector<int>{0, 1, 2, 3, 17, 64, 100, 511, 1024}[static_cast<std::size_t>(sizes.below(9))]);
    rigs::PluginRig cut;
    cut.engine().settings.debugOn = true;
    cut.run(signal, partition);

    EXPECT_EQ(cut.log.events, whole.log.events);
    // A learned value reaches the host once per block, with the value the
    // block ends with: each partition reports, per parameter, a part of what
    // blocks of one sample report, and ends on the same value.
    rigs::PluginRig fine;
    fine.engine().settings.debugOn = true;
    fine.run(signal, {1});
    EXPECT_EQ(fine.log.events, whole.log.events);
    for (int index = 0; index < kParameterCount; ++index) {
        SCOPED_TRACE(index);
        const std::vector<float> all = fine.automationsOf(index);
        for (const rigs::PluginRig* rig : {&whole, &cut}) {
            const std::vector<float> part = rig->automationsOf(index);
            std::size_t at = 0;
            for (float value : all)
                if (at < part.size() && part[at] == value) ++at;
            EXPECT_EQ(at, part.size()) << "a value the one-sample blocks never reported";
            EXPECT_EQ(part.empty(), all.empty());
            if (!part.empty()) {
                EXPECT_EQ(part.back(), all.back());
            }
        }
    }
    EXPECT_LT(whole.automations.size(), fine.automations.size());
    expectInsideTheirBlocks(cut.log.events);
    expectInsideTheirBlocks(whole.log.events);
}

TEST(NoteOutput, WhileLearningEachValueReachesHostAndProgramOncePerBlock) {
    // A steady noise background: the threshold is measured again at nearly
    // every crossing, and the gain follows each new peak.
    const Signal signal = signals::noise(3000, 0.01, 48000.0, 5);
    rigs::PluginRig rig;
    rig.plugin->setParameter(kDefaultsLatch, 1.0f);
    std::size_t blocks = 0, reports = 0;
    for (std::size_t at = 0; at + 512 <= signal.size(); at += 512, ++blocks) {
        const std::size_t before = rig.automations.size();
        rig.run(Signal(signal.begin() + static_cast<std::ptrdiff_t>(at),
                       signal.begin() + static_cast<std::ptrdiff_t>(at + 512)),
                {512});
        std::set<int> seen;
        for (std::size_t k = before; k < rig.automations.size(); ++k) {
            const auto [index, value] = rig.automations[k];
            EXPECT_TRUE(seen.insert(index).second) << "parameter " << index << " twice in block " << blocks;
            // The program holds what the host was last told.
            const int slot = params::parameter(index).slot;
            if (slot < 0) continue;
            EXPECT_EQ(rig.plugin->currentRecord().slots[static_cast<std::size_t>(slot)], value);
        }
        reports += rig.automations.size() - before;
    }
    EXPECT_GT(reports, blocks / 2) << "the background was not learned; this test shows nothing";
}

// A forwarded event keeps its time inside the block it came with; one meant
// for beyond that block goes out at the block's last frame.
TEST(NoteOutput, ForwardedEventsAreMarkedAndStayInTheirBlock) {
    EngineRig rig;
    rig.run(Signal(256, 0.0f), {256});
    vst::VstMidiEvent near = midi(0x90, 60, 100, 5), far = midi(0x80, 60, 100, 700);
    vst::VstEvent sysex{};
    sysex.type = vst::kVstSysExType;
    IncomingList incoming;
    incoming.add(&near);
    incoming.add(&sysex);
    incoming.add(&far);
    EXPECT_EQ(forwardHostEvents(rig.engine, incoming.get()), 1);
    rig.run(Signal(1024, 0.0f), {256});
    const auto& events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].time, 256 + 5);
    EXPECT_EQ(events[1].time, 256 + 255);
    EXPECT_EQ(events[1].deltaFrames, 255);
    EXPECT_EQ(rig.engine.pendingEventCount(), 0);
    for (const Event& e : events) EXPECT_EQ(e.reserved1, 0x63);
}

TEST(NoteOutput, IncomingNotesAgainstTheSharedLevel) {
    struct Case {
        unsigned char velocity;
        bool forwarded;
    };
    for (const Case& c : {Case{5, false}, Case{10, false}, Case{20, true}}) {
        EngineRig rig;
        rig.crosstalk.setLevel(100);
        vst::VstMidiEvent note = midi(0x91, 40, c.velocity);
        IncomingList incoming;
        incoming.add(&note);
        forwardHostEvents(rig.engine, incoming.get());
        rig.run(Signal(8, 0.0f));
        EXPECT_EQ(rig.events().size(), c.forwarded ? 1u : 0u) << int(c.velocity);
        if (c.forwarded) {
            EXPECT_EQ(rig.crosstalk.level(), c.velocity);
            EXPECT_TRUE(rig.engine.output.incomingHold);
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
    a.resize(static_cast<std::size_t>(signals::samplesOf(400, rate)), 0.0f);  // 150 blocks of 128
    b.resize(a.size(), 0.0f);

    EngineRig first(rate);
    EngineRig second(rate, first);
    for (std::size_t at = 0; at < a.size(); at += 128) {  // the host runs both, block by block
        first.run(Signal(a.begin() + at, a.begin() + at + 128), {128});
        second.run(Signal(b.begin() + at, b.begin() + at + 128), {128});
    }
    // A decides at 4800 + 192 and clears the shared level 3840 samples later.
    // B's weak hit at 5760 is decided late, at 5760 + 192 + 193, inside that
    // window, and dropped; its strong one (early, 7680 + 192) passes; its weak
    // one at 14400 (decided at 14400 + 385) comes after the window.
    ASSERT_EQ(first.host.log.notesOn(kHit).size(), 1u);
    const auto passed = second.host.log.notesOn(kHit);
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].time, 7680 + 192 + 1);
    EXPECT_EQ(passed[1].time, 14400 + 385 + 1);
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
    rig.engine.settings.decayRate = -1.0f;  // the mask is gone after 25 ms
    rig.run(signal);
    EXPECT_EQ(rig.host.log.notesOn(kHit).size(), 2u);
}

TEST(NoteOutput, HitOffMutesHeadHitsButNotSideSticksAndStillGatesOthers) {
    const double rate = 48000.0;
    Signal signal;
    signals::appendSilence(signal, 100, rate);
    signals::appendBurst(signal, kStrike, rate);  // negative onset: a head hit
    signals::appendSilence(signal, 300, rate);
    signals::appendBurst(signal, Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.5}, rate);  // a side-stick
    signals::appendSilence(signal, 300, rate);
    EngineRig rig(rate);
    rig.engine.settings.hitOn = false;
    rig.run(signal);
    EXPECT_TRUE(rig.host.log.notesOn(kHit).empty());
    EXPECT_EQ(rig.host.log.notesOn(37).size(), 1u);

    // The muted strike still sets the shared level, as a sounding one would.
    EngineRig muted(rate);
    muted.engine.settings.hitOn = false;
    Signal strike;
    signals::appendSilence(strike, 100, rate);
    signals::appendBurst(strike, kStrike, rate);
    muted.run(strike);
    EXPECT_EQ(muted.crosstalk.level(), 1);
}

namespace {

/// `count` controller events (never gated, never a crosstalk level).
struct Controllers {
    std::vector<vst::VstMidiEvent> events;
    std::vector<vst::VstEvent*> pointers;
    std::vector<unsigned char> list;
    explicit Controllers(int count) {
        for (int i = 0; i < count; ++i) events.push_back(midi(0xB0, 7, static_cast<unsigned char>(i)));
        for (auto& e : events) pointers.push_back(reinterpret_cast<vst::VstEvent*>(&e));
        list.resize(sizeof(vst::VstEvents) + pointers.size() * sizeof(vst::VstEvent*));
        auto* header = reinterpret_cast<vst::VstEvents*>(list.data());
        header->numEvents = count;
        std::copy(pointers.begin(), pointers.end(), header->events);
    }
    const vst::VstEvents* get() const { return reinterpret_cast<const vst::VstEvents*>(list.data()); }
};

}  // namespace

TEST(NoteOutput, ForwardedRecordsAreCopiedWholeExceptTheMark) {
    EngineRig rig;
    vst::VstMidiEvent event = midi(0xE3, 0x12, 0x34, 3);
    event.flags = 1;
    event.noteLength = 77;
    event.noteOffset = 5;
    event.midiData[3] = 9;
    event.detune = -20;
    event.noteOffVelocity = 64;
    event.reserved2 = 7;
    IncomingList incoming;
    incoming.add(&event);
    forwardHostEvents(rig.engine, incoming.get());
    rig.run(Signal(16, 0.0f));
    ASSERT_EQ(rig.events().size(), 1u);
    vst::VstMidiEvent expected = event;
    expected.reserved1 = 0x63;
    EXPECT_EQ(std::memcmp(&rig.events()[0].raw, &expected, sizeof expected), 0);
}

TEST(NoteOutput, ForwardingStopsAt29EventsAndAPairNeedsFewerThan28) {
    // A strike decided at the first sample of the second block, after the host
    // has sent `forwarded` controllers for that block.
    struct Case {
        int sent, forwarded;
        size_t pairs;
    };
    for (const Case& c : {Case{27, 27, 1}, Case{28, 28, 0}, Case{40, 29, 0}}) {
        const int decision = 1000;
        EngineRig rig;
        const Signal signal = strikeDecidedAt(decision, 48000.0);
        rig.run(Signal(signal.begin(), signal.begin() + decision));
        Controllers controllers(c.sent);
        forwardHostEvents(rig.engine, controllers.get());
        rig.run(Signal(signal.begin() + decision, signal.end()));
        int forwarded = 0;
        for (const Event& e : rig.events()) forwarded += e.status == 0xB0;
        EXPECT_EQ(forwarded, c.forwarded) << c.sent;
        EXPECT_EQ(rig.host.log.notesOn(kHit).size(), c.pairs) << c.sent;
    }
}

TEST(NoteOutput, IncomingNotesAgainstTheSharedLevelAndTheHold) {
    struct Case {
        const char* name;
        unsigned char status, velocity;
        bool hold;
        bool forwarded;
        int levelAfter;
        bool holdAfter;
    };
    // Level 100: 0.1 (as a float) x 100 > velocity drops a note unless an
    // incoming note is already being honoured; other messages pass untouched.
    for (const Case& c :
         {Case{"note-off below", 0x80, 5, false, false, 100, false}, Case{"held", 0x90, 5, true, true, 5, true},
          Case{"controller", 0xB0, 5, false, true, 100, false},
          Case{"note-on above", 0x9F, 11, false, true, 11, true}}) {
        EngineRig rig;
        rig.engine.detector.idleClock = 100000;  // this instance's own window is long past
        rig.engine.output.incomingHold = c.hold;
        rig.crosstalk.setLevel(100);
        vst::VstMidiEvent event = midi(c.status, 40, c.velocity);
        IncomingList incoming;
        incoming.add(&event);
        forwardHostEvents(rig.engine, incoming.get());
        EXPECT_EQ(rig.crosstalk.level(), c.levelAfter) << c.name;
        EXPECT_EQ(rig.engine.output.incomingHold, c.holdAfter) << c.name;
        rig.run(Signal(1, 0.0f));
        EXPECT_EQ(rig.events().size(), c.forwarded ? 1u : 0u) << c.name;
    }
}

TEST(Crosstalk, AnIncomingNoteIsHonouredFor80MsThenTheLevelClears) {
    // At 48 kHz t80 = 3840; the hold count passes it at the 3841st sample.
    EngineRig rig;
    rig.engine.detector.idleClock = 100000;
    vst::VstMidiEvent event = midi(0x90, 40, 20);
    IncomingList incoming;
    incoming.add(&event);
    forwardHostEvents(rig.engine, incoming.get());
    rig.run(Signal(3840, 0.0f));
    EXPECT_EQ(rig.crosstalk.level(), 20);
    EXPECT_TRUE(rig.engine.output.incomingHold);
    rig.step(0.0f);
    EXPECT_EQ(rig.crosstalk.level(), 0);
    EXPECT_FALSE(rig.engine.output.incomingHold);
}

struct GateCase {
    const char* name;
    int polarity;  // -1 head hit, +1 side-stick (untrained window)
    double peak;   // raw = gained at gain 1; sampled at cos(pi / 384) of it
    int levelBefore;
    bool sent;
    int levelAfter;
    bool ownAfter;
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class CrosstalkGate : public testing::TestWithParam<GateCase> {};

TEST_P(CrosstalkGate, WeakStrikesAreDroppedWhileAnotherInstancesLevelStands) {
    const GateCase& c = GetParam();
    EngineRig rig;
    rig.engine.settings.ssRefLevel = 1.0f;
    rig.crosstalk.setLevel(c.levelBefore);
    Signal signal;
    signals::appendSilence(signal, 10, 48000.0);  // well inside this instance's first 80 ms
    signals::appendBurst(signal, Burst{.polarity = c.polarity, .firstLobeMs = 4.0, .laterLobeMs = 5.0, .peak = c.peak},
                         48000.0);
    rig.run(signal);
    EXPECT_EQ(rig.host.log.allNotesOn().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(rig.crosstalk.level(), c.levelAfter);
    EXPECT_EQ(rig.engine.output.ownNoteSent, c.ownAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Crosstalk, CrosstalkGate,
    testing::Values(
        // Gate set (another instance's level): a head hit needs a gained peak above 0.1.
        GateCase{"hit_at_0_1_dropped", -1, 0.1, 1, false, 1, false},
        GateCase{"hit_above_0_1_sent", -1, 0.12, 1, true, 1, false},
        // A side-stick needs raw / reference above 0.1 x level / 127 = 0.0496 at level 63.
        GateCase{"side_stick_0_04_dropped", 1, 0.04, 63, false, 63, false},
        GateCase{"side_stick_0_06_sent", 1, 0.06, 63, true, 63, false},
        // Gate clear: the note sets the level, 1 for a head hit, trunc(raw x 127) for a side-stick.
        GateCase{"hit_sets_level_1", -1, 0.5, 0, true, 1, true},
        GateCase{"side_stick_sets_its_level", 1, 0.5, 0, true, 63, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteOutput, OnlyValidMidiBytesAreSent) {
    // Whatever the parameters hold, a note is 0..127 and a note-on velocity 1..127.
    struct Case {
        std::int32_t note, minVel, maxVel;
        unsigned sentNote, sentVelocity;
    };
    for (const Case& c : {Case{200, 300, 300, 127, 127}, Case{-5, 0, 0, 0, 1}, Case{38, 1, 127, 38, 86}}) {
        EngineRig rig;
        rig.engine.settings.hitNote = c.note;
        rig.engine.settings.hitMinVel = c.minVel;
        rig.engine.settings.hitMaxVel = c.maxVel;
        rig.run(strikeDecidedAt(1000, 48000.0));
        ASSERT_EQ(rig.events().size(), 2u);
        for (const Event& e : rig.events()) {
            EXPECT_EQ(e.note, c.sentNote) << c.note;
            EXPECT_EQ(e.velocity, c.sentVelocity) << c.note;
        }
    }
}

TEST(DiagnosticNotes, ValuesAreTruncatedToTheirLowByteAndKeptValid) {
    // A 4 ms head hit decided at its first crossing (192 samples). Note 10 carries
    // 100 x peak: 49 for a peak of 0.49998, 149 for 1.49995, whose byte read as
    // signed is below 2, so 2. Note 11 carries the duration 192: 2 as well.
    // Note 19 (the crossing) has the start estimate 0, sent as 2, and the end
    // estimate 192 as its note-off velocity, which a MIDI byte caps at 127.
    struct Case {
        double peak;
        unsigned note10;
    };
    for (const Case& c : {Case{0.5, 49}, Case{1.5, 2}}) {
        EngineRig rig;
        rig.engine.settings.debugOn = true;
        Signal signal;
        signals::appendSilence(signal, 10, 48000.0);
        signals::appendBurst(signal, Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = c.peak}, 48000.0);
        rig.run(signal);
        const auto note10 = rig.host.log.notesOn(10), note11 = rig.host.log.notesOn(11),
                   note19 = rig.host.log.notesOn(19);
        ASSERT_EQ(note10.size(), 1u);
        EXPECT_EQ(note10[0].velocity, c.note10);
        ASSERT_EQ(note11.size(), 1u);
        EXPECT_EQ(note11[0].velocity, 2u);
        ASSERT_EQ(note19.size(), 1u);
        EXPECT_EQ(note19[0].velocity, 2u);
        EXPECT_EQ(note19[0].offVelocity, 127);
        for (const Event& e : rig.events()) {
            EXPECT_LE(e.velocity, 127u);
            EXPECT_LE(e.offVelocity, 127);
            EXPECT_LE(e.note, 127u);
        }
    }
}
