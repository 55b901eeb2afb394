// MIDI note output: note pairs and diagnostic notes into the event slots,
// forwarding of incoming MIDI, the crosstalk gate between instances, and the
// hand-off to the host at the end of every sample that has an event due (the
// per-sample checks are inlined into the processing loop).
//
// Every event keeps the absolute time its deltaFrames gives it relative to the
// block it was made in (a note-off lies 50 ms ahead, a note found at a block's
// last sample one frame past the block). The hand-off passes the host, in time
// order, the events due by the end of the sample; the rest wait in `pending`
// and go out in the block that contains their time, with a deltaFrames inside
// that block.
#include <cstddef>
#include <limits>
#include <span>

#include "engine/numeric.h"
#include "engine/trigger_engine.h"

namespace engine {

namespace {

constexpr std::int32_t kPairSlotLimit = 28;     // a pair is added only below this count
constexpr std::int32_t kForwardSlotLimit = 29;  // a forwarded event only below this one
constexpr unsigned char kNoteOn = 0x90;         // channel 1
constexpr unsigned char kNoteOff = 0x80;
constexpr unsigned char kNoteStatusFirst = 0x80;  // note-off or note-on, any channel
constexpr unsigned char kNoteStatusLast = 0x9F;
constexpr std::int32_t kMinDebugVelocity = 2;

MidiEvent noteRecord(std::int32_t deltaFrames, unsigned char status, std::int32_t note, std::int32_t velocity,
                     char offVelocity) {
    MidiEvent event;
    event.deltaFrames = deltaFrames;
    event.data = {status, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 0};
    event.noteOffVelocity = static_cast<std::int8_t>(offVelocity);
    return event;
}

}  // namespace

void TriggerEngine::appendPair(std::int32_t note, std::int32_t velocity, char offVelocity) {
    // The note-on lies one frame after the sample that found it (the frame
    // count includes the current sample), the note-off 50 ms after that.
    const std::int32_t onFrame = sampleInBlock + 1;
    const std::int32_t offFrame = saturateToInt(static_cast<std::int64_t>(onFrame) + noteOffDelay);
    output.eventSlots[static_cast<std::size_t>(output.eventCount++)] =
        noteRecord(onFrame, kNoteOn, note, velocity, offVelocity);
    output.eventSlots[static_cast<std::size_t>(output.eventCount++)] =
        noteRecord(offFrame, kNoteOff, note, velocity, offVelocity);
}

void TriggerEngine::sendNotePair(std::int32_t note, std::int32_t velocity) {
    if (output.eventCount >= kPairSlotLimit) return;
    // Whatever a host or a defaults file put into the parameters, the bytes
    // sent are valid MIDI data: a note 0..127 and a note-on velocity 1..127.
    const std::int32_t midiVelocity = clampInt(velocity, 1, 127);
    appendPair(clampInt(note, 0, 127), midiVelocity, 0);
    if (hostInterface.hasEditor()) {
        const float flash = toFloat(midiVelocity / 127.0);
        if (note == settings.ssNote) otherHostCall().editorSetIndicator(Indicator::SideStickFlash, flash);
        if (note == settings.hitNote) otherHostCall().editorSetIndicator(Indicator::HitFlash, flash);
    }
}

void TriggerEngine::debugNote(DiagnosticNote note, double velocity, double offVelocity) {
    if (output.eventCount >= kPairSlotLimit) return;
    // The low 8 bits of the saturated value; a byte below 2 read as signed
    // (which covers 128..255) is sent as 2.
    std::int32_t velocityByte = truncToInt(velocity) & 0xFF;
    if (velocityByte < kMinDebugVelocity || velocityByte > 127) velocityByte = kMinDebugVelocity;
    std::int32_t offByte = truncToInt(offVelocity) & 0xFF;
    if (offByte > 127) offByte = 127;
    appendPair(static_cast<std::int32_t>(note), velocityByte, static_cast<char>(offByte));
}

void TriggerEngine::sendStrikeNote(bool sideStickPath, float peak, float rawPeak, std::int32_t velocity) {
    if (!sideStickPath) {
        // "Hit On/Off" off mutes the head-hit note only: the strike still
        // happened, so it gates the other triggers as a sounding one would.
        if (output.crosstalkGate) {
            if (settings.hitOn && peak > output.crosstalkRatio) sendNotePair(settings.hitNote, velocity);
            return;
        }
        if (settings.hitOn) sendNotePair(settings.hitNote, velocity);
        output.ownNoteSent = static_cast<double>(peak) * 127.0 != 0.0;
        crosstalk.setLevel(1);
        return;
    }
    if (output.crosstalkGate) {
        const double level = crosstalk.level();
        if (static_cast<double>(rawPeak) / settings.ssRefLevel >
            static_cast<double>(output.crosstalkRatio) * level / 127.0)
            sendNotePair(settings.ssNote, velocity);
        return;
    }
    sendNotePair(settings.ssNote, velocity);
    output.ownNoteSent = true;
    crosstalk.setLevel(truncToInt(static_cast<double>(rawPeak) * 127.0));
    output.lastNoteKind = 2;
}

void TriggerEngine::crosstalkWindowEnd() {
    // This instance's last strike ended 80 ms ago.
    if (hostInterface.hasEditor()) otherHostCall().editorSetIndicator(Indicator::StrokeClear, 0.0f);
    crosstalk.setLevel(0);
    output.ownNoteSent = false;
    output.crosstalkGate = false;
}

int TriggerEngine::processEvents(std::span<const MidiEvent> events) {
    for (const MidiEvent& event : events) {
        if (output.eventCount >= kForwardSlotLimit) continue;
        const std::uint8_t status = event.data[0];
        const auto velocity = static_cast<signed char>(event.data[2]);
        const bool noteEvent = status >= kNoteStatusFirst && status <= kNoteStatusLast;
        const int level = crosstalk.level();
        // The product in double: velocity 10 against level 100 is dropped.
        if (!output.incomingHold && level != 0 && noteEvent &&
            static_cast<double>(output.crosstalkRatio) * level > velocity)
            continue;
        if (noteEvent) {
            crosstalk.setLevel(velocity);
            output.incomingHold = true;
            output.incomingHoldCount = 0;
        }
        MidiEvent& copy = output.eventSlots[static_cast<std::size_t>(output.eventCount++)];
        copy = event;
        copy.forwarded = true;
    }
    return 1;
}

void TriggerEngine::handOff(std::int32_t sampleIndex) {
    const std::int64_t due = processedFrames + sampleIndex + 1;
    if (output.eventCount == 0 && (pending.empty() || pending.front().time > due)) return;

    const std::int64_t blockEnd = processedFrames + blockLength;
    const auto drainDue = [&] {
        while (!pending.empty() && pending.front().time <= due && pending.front().time < blockEnd) {
            handToHost(pending.front().event, pending.front().time);
            pending.popFront();
        }
    };

    // New events join the pending ones in time order; equal times keep the
    // order they were made in (forwarded events first, then each pair).
    for (std::int32_t i = 0; i < output.eventCount; ++i) {
        const MidiEvent& event = output.eventSlots[static_cast<std::size_t>(i)];
        const std::int64_t time = processedFrames + event.deltaFrames;
        if (pending.push(time, event)) continue;
        drainDue();
        if (pending.push(time, event)) continue;
        // Full of later events: hand this one over now rather than lose it (a
        // lost note-off would leave its note hanging), at its own time if that
        // lies in this block, else at the block's last frame.
        handToHost(event, time < blockEnd ? time : blockEnd - 1);
    }
    output.eventCount = 0;
    drainDue();
    flushHostList();
    nextPendingTime = pending.empty() ? std::numeric_limits<std::int64_t>::max() : pending.front().time;
}

void TriggerEngine::handToHost(const MidiEvent& event, std::int64_t time) {
    if (handedCount == kEventListCapacity) flushHostList();
    MidiEvent& record = handedRecords[static_cast<std::size_t>(handedCount++)];
    record = event;
    const std::int64_t offset = time - processedFrames;  // an event already due goes out at 0
    record.deltaFrames = offset < 0 ? 0 : static_cast<std::int32_t>(offset);
}

void TriggerEngine::flushHostList() {
    if (handedCount == 0) return;
    otherHostCall().sendEvents(std::span<const MidiEvent>(handedRecords.data(), static_cast<std::size_t>(handedCount)));
    handedCount = 0;
}

}  // namespace engine
