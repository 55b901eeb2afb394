// The one place where the LV2 build meets the format-neutral core: it owns a
// TriggerCore, answers the core's requests (automation, events, the editor
// feed) by collecting them for the block's atom output and indicator ports,
// and offers the core's calls in the terms the LV2 instance needs. Nothing
// here knows LV2 types; the instance turns what is collected into atoms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/front_end.h"
#include "core/trigger_core.h"
#include "engine/crosstalk_bus.h"
#include "lv2/lv2_ports.h"

namespace lv2build {

class CoreAdapter final : private FrontEnd, private EditorFeed {
public:
    /// MIDI events one block collects at most; further ones are dropped.
    static constexpr std::size_t kMaxBlockEvents = 4096;

    /// One MIDI event for the atom output, at its frame in the block.
    struct OutEvent {
        std::int32_t frame;
        std::uint8_t size;
        std::array<std::uint8_t, 3> bytes;
    };
    /// A parameter (or button status) announcement waiting for the block's end.
    struct Announcement {
        bool waiting = false;
        float value = 0.0f;
        std::int32_t frame = 0;
    };

    /// [instantiation thread] The defaults file lives below `appDataFolder`
    /// (empty: none); engines on one `crosstalk` bus hear each other. The
    /// file is read and written where the instance says (its worker), never
    /// here and never in a block.
    CoreAdapter(const std::string& appDataFolder, engine::CrosstalkBus& crosstalk, double sampleRate);

    TriggerCore& core() { return triggerCore; }

    // ---- a block [audio thread] -------------------------------------------------
    /// Starts collecting for a block of `frames` frames; `process` ends it.
    /// What the core changes in the block is announced at the frame of the
    /// change: a message's, the frame at which the engine made it, or the
    /// block's last frame for what the core decides at its end.
    void beginBlock(std::int32_t frames);
    /// The defaults file's read asked for by the core is done (before `process`).
    void defaultsFileRead();
    /// A value from the host or the UI, at `frame`; announced back at the block's end.
    void setFromHost(int index, float value, std::int32_t frame);
    /// A change the user made on the panel, at `frame`: the core applies it
    /// as the user's (with the calibrate/gain coupling).
    void userChange(int index, float value, std::int32_t frame);
    /// Announces the current value of a parameter at `frame` (patch:Get).
    void announce(int index, std::int32_t frame) { queueAnnouncement(index, triggerCore.getParameter(index), frame); }
    void announceAll(std::int32_t frame);
    /// The UI's commands.
    void saveDefault(std::int32_t frame);
    void reset(std::int32_t frame);
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames);

    std::span<const OutEvent> events() const { return {outEvents.data(), outCount}; }
    /// Announcements by parameter index (the two button statuses at kSaveDefault and kReset).
    const std::array<Announcement, params::kParameterCount>& announcements() const { return pending; }
    /// The parameters with an announcement waiting, in frame order (by index
    /// within a frame), after the block.
    std::span<const int> announcementOrder();
    /// The latest value of each indicator (kGuiHit .. kGuiClip).
    float indicator(int k) const { return indicators[static_cast<std::size_t>(k)]; }
    /// True once after a block in which the core handed a save to the defaults store.
    bool takeSavePosted();

private:
    void automate(int index, float value) override;
    void displayChanged() override {}
    void parameterWritten(int index) override;
    void sendEvents(std::span<const engine::MidiEvent> events) override;
    void show(int index, float value) override;
    void queueAnnouncement(int index, float value, std::int32_t frame);
    std::int32_t lastFrame() const { return blockFrames > 0 ? blockFrames - 1 : 0; }
    /// Where a change the core reports now is announced.
    std::int32_t frameOfChange() const;

    TriggerCore triggerCore;
    std::array<OutEvent, kMaxBlockEvents> outEvents{};
    std::size_t outCount = 0;
    std::array<Announcement, params::kParameterCount> pending{};
    /// The waiting ones, [0, waitingCount), in the order they were queued.
    std::array<int, params::kParameterCount> waiting{};
    std::size_t waitingCount = 0;
    std::array<float, kIndicatorCount> indicators{};
    std::int32_t blockFrames = 0;
    /// The frame of what the core reports outside the engine's processing:
    /// the message being handled, or the block's end.
    std::int32_t changeFrame = 0;
    bool inBlock = false;
    bool saveAsked = false;
    bool savePosted = false;
};

}  // namespace lv2build
