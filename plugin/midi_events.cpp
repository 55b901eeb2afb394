/*
 * Converts MIDI events between the host's records and the engine's events, field by field.
 * Incoming lists are filtered down to MIDI and passed to the engine in batches built on the stack.
 * Outgoing events are copied into records that HostEventList owns, and a host list header is
 * filled with their addresses.
 */
#include "plugin/midi_events.h"

#include <cstddef>
#include <new>

namespace {

constexpr char kForwardedMark = 0x63;
/// Incoming events go to the engine in batches of this many, from the stack.
constexpr int kForwardBatch = 32;

}  // namespace

vst::VstMidiEvent toHostRecord(const engine::MidiEvent& event) {
    vst::VstMidiEvent record{};
    record.type = vst::kVstMidiType;
    // A forwarded event goes out with the size it came in with; any other reports the size of the
    // record itself.
    record.byteSize = event.forwarded ? event.carried.size : static_cast<vst::VstInt32>(sizeof(vst::VstMidiEvent));
    record.deltaFrames = event.deltaFrames;
    record.flags = event.carried.flags;
    record.noteLength = event.carried.length;
    record.noteOffset = event.carried.offset;
    for (std::size_t i = 0; i < 4; ++i) record.midiData[i] = static_cast<char>(event.data[i]);
    record.detune = static_cast<char>(event.carried.detune);
    record.noteOffVelocity = static_cast<char>(event.noteOffVelocity);
    record.reserved1 = event.forwarded ? kForwardedMark : 0;
    record.reserved2 = static_cast<char>(event.carried.spare);
    return record;
}

engine::MidiEvent fromHostRecord(const vst::VstMidiEvent& record) {
    engine::MidiEvent event;
    event.deltaFrames = record.deltaFrames;
    for (std::size_t i = 0; i < 4; ++i) event.data[i] = static_cast<std::uint8_t>(record.midiData[i]);
    event.noteOffVelocity = static_cast<std::int8_t>(record.noteOffVelocity);
    event.carried.size = record.byteSize;
    event.carried.flags = record.flags;
    event.carried.length = record.noteLength;
    event.carried.offset = record.noteOffset;
    event.carried.detune = static_cast<std::int8_t>(record.detune);
    event.carried.spare = static_cast<std::int8_t>(record.reserved2);
    return event;
}

int forwardHostEvents(engine::TriggerEngine& engine, const vst::VstEvents* events) {
    if (!events) return 1;
    std::array<engine::MidiEvent, kForwardBatch> batch;
    std::size_t count = 0;
    // Through a pointer: the list's array is declared with two entries and
    // holds numEvents.
    vst::VstEvent* const* incoming = events->events;
    for (vst::VstInt32 i = 0; i < events->numEvents; ++i) {
        const vst::VstEvent* event = incoming[i];
        // Null entries and other kinds of event take no place in the batch.
        if (!event || event->type != vst::kVstMidiType) continue;
        batch[count++] = fromHostRecord(*reinterpret_cast<const vst::VstMidiEvent*>(event));
        // Emptying a full batch at once keeps the next write inside the array: 70 MIDI events go
        // out as 32, 32 and 6.
        if (count == batch.size()) {
            engine.processEvents(std::span<const engine::MidiEvent>(batch.data(), count));
            count = 0;
        }
    }
    // The remainder; after an exact multiple of 32 nothing is left and no empty batch is sent.
    if (count > 0) engine.processEvents(std::span<const engine::MidiEvent>(batch.data(), count));
    return 1;
}

// Creates the header object inside the raw bytes, which fill later reaches through std::launder.
HostEventList::HostEventList() { new (storage) vst::VstEvents{}; }

vst::VstEvents* HostEventList::fill(std::span<const engine::MidiEvent> events) {
    auto* list = std::launder(reinterpret_cast<vst::VstEvents*>(storage));
    // Addressed from the storage because the header declares only two entries, while the storage
    // has room for kCapacity pointers.
    auto** pointers = reinterpret_cast<vst::VstEvent**>(storage + offsetof(vst::VstEvents, events));
    // Events beyond the capacity are dropped.
    const std::size_t count = events.size() < records.size() ? events.size() : records.size();
    for (std::size_t i = 0; i < count; ++i) {
        records[i] = toHostRecord(events[i]);
        pointers[i] = reinterpret_cast<vst::VstEvent*>(&records[i]);
    }
    list->numEvents = static_cast<vst::VstInt32>(count);
    list->reserved = 0;
    return list;
}
