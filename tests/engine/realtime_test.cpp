// The audio thread's rules: processing allocates nothing, whatever it finds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/common/counting_new.h"
#include "tests/engine/rigs.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// Every allocation of this test program passes here; only those made while
// `counting` is set are counted.
void noteAllocation() noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

TEST(Realtime, ProcessingAndForwardingAllocateNothing) {
    // Strikes of both kinds while calibrating, with diagnostic notes, forwarded
    // events and many pending note-offs: every path that hands events over.
    constexpr double kRate = 48000.0;
    rigs::EngineRig rig(kRate, true);
    rig.useParameterTable();
    rig.engine.settings.debugOn = true;
    rig.engine.calibration.detectArmed = true;
    signals::Signal signal = signals::noise(100, 0.001, kRate, 5);
    const signals::Signal hits = signals::strikes(
        signals::Burst{.polarity = -1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.4, .halfWaves = 12}, 20, 35.0,
        0.0, kRate);
    const signals::Signal sideSticks =
        signals::strikes(signals::Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.3}, 20, 60.0, 0.0, kRate);
    signal.insert(signal.end(), hits.begin(), hits.end());
    signal.insert(signal.end(), sideSticks.begin(), sideSticks.end());

    // The recording host only appends to storage reserved here.
    rig.host.log.events.reserve(100000);
    rig.host.automations.reserve(100000);
    rig.host.editorCalls.reserve(signal.size() * 4);
    std::vector<float> right(signal.size(), 0.0f), outLeft(signal.size()), outRight(signal.size());
    vst::VstMidiEvent incoming{};
    incoming.type = vst::kVstMidiType;
    incoming.byteSize = sizeof incoming;
    incoming.midiData[0] = static_cast<char>(0x90);
    incoming.midiData[1] = 40;
    incoming.midiData[2] = 90;
    incoming.deltaFrames = 700;  // beyond the block: waits in the pending list
    struct {
        vst::VstInt32 numEvents = 1;
        vst::VstIntPtr reserved = 0;
        vst::VstEvent* events[2];
    } list;
    list.events[0] = reinterpret_cast<vst::VstEvent*>(&incoming);

    counting = true;
    for (std::size_t at = 0; at + 256 <= signal.size(); at += 256) {
        forwardHostEvents(rig.engine, reinterpret_cast<const vst::VstEvents*>(&list));
        const float* inputs[2] = {signal.data() + at, right.data() + at};
        float* outputs[2] = {outLeft.data() + at, outRight.data() + at};
        rig.engine.process(inputs, outputs, 256);
    }
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(rig.host.log.notesOn(38).size(), 10u);
    EXPECT_GT(rig.host.log.notesOn(37).size(), 10u);
    EXPECT_GT(rig.host.log.notesOn(40).size(), 100u);
}
