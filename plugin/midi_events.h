// The host's event records and the engine's MIDI events, converted both ways
// here and nowhere else.
#pragma once

#include <array>
#include <span>

#include "engine/midi_event.h"
#include "engine/trigger_engine.h"
#include "vst/aeffect.h"

/// The record a host receives for an engine event; a forwarded one is marked
/// in `reserved1`.
vst::VstMidiEvent toHostRecord(const engine::MidiEvent& event);

/// An incoming MIDI record as the engine takes it: every field kept.
engine::MidiEvent fromHostRecord(const vst::VstMidiEvent& record);

/// [audio thread] Hands the host's incoming MIDI events to the engine, in
/// order; other kinds of event are not forwarded. Answers 1, as the host expects.
int forwardHostEvents(engine::TriggerEngine& engine, const vst::VstEvents* events);

/// [audio thread] The host-bound list, made once: the engine's events of one
/// hand-off as records under a VstEvents header.
class HostEventList {
public:
    static constexpr int kCapacity = engine::TriggerEngine::kEventListCapacity;
    HostEventList();
    /// The list for these events (at most kCapacity), valid until the next call.
    vst::VstEvents* fill(std::span<const engine::MidiEvent> events);

private:
    alignas(vst::VstEvents) unsigned char storage[sizeof(vst::VstEvents) + (kCapacity - 2) * sizeof(vst::VstEvent*)]{};
    std::array<vst::VstMidiEvent, kCapacity> records{};
};
