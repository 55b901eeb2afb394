// The engine's MIDI event: what it makes (note pairs, diagnostic notes) and
// what it forwards from the host's input. The plug-in layer converts to and
// from the host's records; nothing here depends on them.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

struct MidiEvent {
    /// Frames from the start of the block it belongs to.
    std::int32_t deltaFrames = 0;
    /// Status and data bytes; the fourth is kept as received.
    std::array<std::uint8_t, 4> data{};
    std::int8_t noteOffVelocity = 0;
    /// Came in from the host, which sees it marked as forwarded.
    bool forwarded = false;
    /// What a host's record carries besides and the engine never reads: a
    /// forwarded event keeps it as received, the engine's own notes leave it 0.
    struct Carried {
        std::int32_t size = 0;
        std::int32_t flags = 0;
        std::int32_t length = 0;
        std::int32_t offset = 0;
        std::int8_t detune = 0;
        std::int8_t spare = 0;
    } carried;
};

}  // namespace engine
