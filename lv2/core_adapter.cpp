#include "lv2/core_adapter.h"

#include <algorithm>
#include <cmath>

namespace lv2build {

namespace {

/// The length of a MIDI message from its status byte (a running-status or
/// system-exclusive byte gives 1: only whole short messages are carried).
std::uint8_t messageSize(std::uint8_t status) {
    if (status < 0x80) return 1;
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

bool isButton(int index) { return index == params::kSaveDefault || index == params::kReset; }
bool isIndicator(int index) { return index >= params::kGuiHit && index <= params::kGuiClip; }

}  // namespace

CoreAdapter::CoreAdapter(const std::string& appDataFolder, engine::CrosstalkBus& crosstalk, double sampleRate)
    : triggerCore(*this, appDataFolder, crosstalk) {
    triggerCore.leaveFileWorkToFrontEnd();
    triggerCore.setSampleRate(sampleRate);
    // With the feed in place, as the VST object starts its core with its
    // editor: the engine then announces its values again after a reset.
    triggerCore.start(this);
}

void CoreAdapter::beginBlock(std::int32_t frames) {
    blockFrames = frames;
    outCount = 0;
    inBlock = true;
    changeFrame = 0;
    for (std::size_t k = 0; k < waitingCount; ++k) pending[static_cast<std::size_t>(waiting[k])].waiting = false;
    waitingCount = 0;
}

void CoreAdapter::defaultsFileRead() {
    changeFrame = 0;
    triggerCore.defaultsFileRead();
}

void CoreAdapter::queueAnnouncement(int index, float value, std::int32_t frame) {
    Announcement& a = pending[static_cast<std::size_t>(index)];
    if (!a.waiting) waiting[waitingCount++] = index;
    a.waiting = true;
    a.value = value;
    a.frame = frame;
}

std::span<const int> CoreAdapter::announcementOrder() {
    // Insertion sort: stable, few entries, and no buffer of its own
    // (std::stable_sort may allocate).
    auto before = [this](int a, int b) {
        const std::int32_t fa = pending[static_cast<std::size_t>(a)].frame;
        const std::int32_t fb = pending[static_cast<std::size_t>(b)].frame;
        return fa < fb || (fa == fb && a < b);
    };
    for (std::size_t i = 1; i < waitingCount; ++i) {
        const int index = waiting[i];
        std::size_t j = i;
        for (; j > 0 && before(index, waiting[j - 1]); --j) waiting[j] = waiting[j - 1];
        waiting[j] = index;
    }
    return {waiting.data(), waitingCount};
}

std::int32_t CoreAdapter::frameOfChange() const {
    const std::int32_t engineFrame = triggerCore.frameOfChange();
    return std::clamp(engineFrame >= 0 ? engineFrame : changeFrame, 0, lastFrame());
}

void CoreAdapter::setFromHost(int index, float value, std::int32_t frame) {
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    changeFrame = frame;
    triggerCore.setParameter(index, value);
    queueAnnouncement(index, triggerCore.getParameter(index), frame);
}

void CoreAdapter::userChange(int index, float value, std::int32_t frame) {
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    // What the coupling changes besides is announced at the same frame.
    changeFrame = frame;
    triggerCore.userChange(index, value);
    queueAnnouncement(index, triggerCore.getParameter(index), frame);
}

void CoreAdapter::announceAll(std::int32_t frame) {
    for (int index : kLv2Parameters) announce(index, frame);
}

void CoreAdapter::saveDefault(std::int32_t frame) {
    changeFrame = frame;
    triggerCore.userChange(params::kSaveDefault, 1.0f);
    if (triggerCore.getEngine().commands.saveRequest) {
        saveAsked = true;
        queueAnnouncement(params::kSaveDefault, 1.0f, frame);
    }
}

void CoreAdapter::reset(std::int32_t frame) {
    changeFrame = frame;
    triggerCore.setParameter(params::kReset, 1.0f);
    queueAnnouncement(params::kReset, 1.0f, frame);
}

void CoreAdapter::process(const float* const* inputs, float* const* outputs, std::int32_t frames) {
    // Inside the engine the core's changes take the engine's frame; what it
    // decides after it (the learned values) goes out at the block's end.
    changeFrame = lastFrame();
    triggerCore.process(inputs, outputs, frames);
    inBlock = false;
    // The save is handed to the store at the first sample the request is
    // taken; its button then holds for a while, or the request is gone.
    const engine::Commands& commands = triggerCore.getEngine().commands;
    if (saveAsked && (commands.saveHoldCount > 0 || !commands.saveRequest)) {
        saveAsked = false;
        savePosted = true;
    }
}

bool CoreAdapter::takeSavePosted() {
    const bool posted = savePosted;
    savePosted = false;
    return posted;
}

// ---- the core's requests --------------------------------------------------------

void CoreAdapter::automate(int index, float value) {
    if (isIndicator(index))
        indicators[static_cast<std::size_t>(index - params::kGuiHit)] = value;
    else if (inBlock && (params::isStored(params::parameter(index)) || isButton(index)))  // see show
        queueAnnouncement(index, value, frameOfChange());
}

void CoreAdapter::parameterWritten(int index) {
    // Also the settings the editor's feed leaves out (the learned ones), as
    // the defaults file or a program sets them; the value as it reads back.
    if (inBlock && params::isStored(params::parameter(index)))
        queueAnnouncement(index, triggerCore.getParameter(index), frameOfChange());
}

void CoreAdapter::show(int index, float value) {
    if (isIndicator(index)) {
        indicators[static_cast<std::size_t>(index - params::kGuiHit)] = value;
        return;
    }
    // Outside a block (start, a restore) the next block announces every value.
    if (!inBlock) return;
    if (params::isStored(params::parameter(index)) || isButton(index)) queueAnnouncement(index, value, frameOfChange());
}

void CoreAdapter::sendEvents(std::span<const engine::MidiEvent> events) {
    for (const engine::MidiEvent& e : events) {
        if (outCount == outEvents.size()) return;
        OutEvent& out = outEvents[outCount++];
        out.frame = std::clamp(e.deltaFrames, 0, lastFrame());
        // A forwarded message keeps the length it came with.
        out.size = e.forwarded && e.carried.size >= 1 && e.carried.size <= 3 ? static_cast<std::uint8_t>(e.carried.size)
                                                                             : messageSize(e.data[0]);
        out.bytes = {e.data[0], e.data[1], e.data[2]};
    }
}

}  // namespace lv2build
