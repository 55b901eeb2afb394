// Playing a rendered recording through the built plug-in in the test host,
// and the checks every such run shares.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/host/test_host.h"
#include "tests/integration/plugin_fixture.h"
#include "tests/integration/trigger_signal.h"

namespace integration {

/// What a run handed to the host, with the block sizes it was cut into.
struct Played {
    std::vector<testhost::HostEvent> events;
    std::vector<int> blocks;   // in the order played, zeros included
    long long firstBlock = 0;  // the host's number of the first of them
};

/// The sizes a host plays `total` samples in when it repeats `pattern`, the
/// last block cut short.
inline std::vector<int> repeatedBlocks(std::size_t total, const std::vector<int>& pattern) {
    std::vector<int> blocks;
    for (std::size_t covered = 0, next = 0; covered < total; ++next) {
        const int size = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(pattern[next % pattern.size()]), total - covered));
        blocks.push_back(size);
        covered += static_cast<std::size_t>(size);
    }
    return blocks;
}

/// A fresh instance at `rate` plays `signal` on the left input in blocks of
/// the sizes of `pattern`, repeated. "Auto Input" stays as program
/// 0 sets it: on, calibrating from the signal. The defaults latch is set
/// first so that no defaults file of the machine is read.
inline Played play(const std::vector<float>& signal, double rate, const std::vector<int>& pattern) {
    const std::vector<int> blocks = repeatedBlocks(signal.size(), pattern);
    testhost::TestHost host(kPluginPath,
                            testhost::HostSettings{}.withSampleRateAnswer(static_cast<vst::VstIntPtr>(rate)));
    Played played;
    played.blocks = blocks;
    EXPECT_NE(host.effect(), nullptr) << host.error();
    if (!host.effect()) return played;
    host.setParameter(param::kDefaultsLatch, 1.0f);
    int longest = 1;
    for (int size : blocks) longest = std::max(longest, size);
    host.resume(static_cast<float>(rate), longest);
    played.firstBlock = host.blocksProcessed();
    host.process(signal, std::vector<float>(signal.size()), blocks);
    EXPECT_EQ(host.samplesProcessed(), static_cast<long long>(signal.size()));
    played.events = host.events();
    return played;
}

using triggersignal::randomBlocks;

/// Every event lies inside the block that carries it: 0 <= deltaFrames < length.
inline void expectEventsInsideTheirBlocks(const Played& played) {
    for (const testhost::HostEvent& event : played.events) {
        const long long index = event.block - played.firstBlock;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, static_cast<long long>(played.blocks.size())) << "event handed over outside processing";
        const int length = played.blocks[static_cast<std::size_t>(index)];
        EXPECT_GE(event.deltaFrames, 0) << "block " << index << " of " << length << " samples";
        EXPECT_LT(event.deltaFrames, length) << "block " << index << " of " << length << " samples";
    }
}

/// The note-off of a pair lies trunc(50 ms in samples) after its note-on.
inline long long noteOffDelay(double rate) { return static_cast<long long>(rate / 1000.0 * 50.0); }

/// The MIDI note events, in the order handed over.
inline std::vector<testhost::HostEvent> notesOf(const Played& played) {
    std::vector<testhost::HostEvent> notes;
    for (const testhost::HostEvent& event : played.events)
        if (event.type == vst::kVstMidiType) notes.push_back(event);
    return notes;
}

}  // namespace integration
