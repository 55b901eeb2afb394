// The kit's editor base: a frame made on a parent window, driven by idle
// calls, with the keys and the knob mode of whoever shows it. It knows no
// plug-in format and no particular plug-in: a format's adapter forwards its
// host's editor calls here.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "vstgui/vstgui.h"

namespace VSTGUI {

class KitEditor : public VSTGUIEditorInterface {
public:
    /// [user-interface thread] An editor of width x height pixels.
    KitEditor(CCoord width, CCoord height) : size(0, 0, width, height) {}
    ~KitEditor() override = default;
    KitEditor(const KitEditor&) = delete;
    KitEditor& operator=(const KitEditor&) = delete;

    /// [either thread] The editor's rectangle, from (0, 0); the host sizes its window by it.
    const CRect& getSize() const { return size; }
    /// [user-interface thread] The subclass builds its frame as a child of
    /// parentWindow (an X11 window id) here.
    virtual bool open(void* parentWindow);
    /// [user-interface thread] The subclass tears its frame down here.
    virtual void close();
    /// [either thread] Whether a panel is up; an atomic, so the audio thread
    /// may ask while the user-interface thread opens or closes.
    bool isOpen() const { return openFlag.load(std::memory_order_acquire); }
    /// [user-interface thread] Handles the window's events and redraws the dirty views.
    virtual void idle();
    /// [user-interface thread] Keys passed on by the host, for the focused view.
    bool onKeyDown(VstKeyCode& key);
    bool onKeyUp(VstKeyCode& key);
    /// [user-interface thread] The host's knob mode, shared by every editor of the process.
    static void setKnobMode(int32_t mode) { knobMode.store(mode, std::memory_order_relaxed); }
    int32_t getKnobMode() const override { return knobMode.load(std::memory_order_relaxed); }

    CFrame* getFrame() const { return frame; }

protected:
    void setOpen(bool state) { openFlag.store(state, std::memory_order_release); }
    /// The frame is inside one of its own event or idle dispatches; destroying
    /// it now would pull the views from under the running call.
    bool frameBusy() const { return frame && frame->isDispatching(); }
    /// Asks for close() to run again once the frame's dispatch has returned.
    void deferClose() { closeDeferred = true; }

    /// One thread's hold on the panel for an idle pass (or a subclass's own
    /// immediate update of it). A host that idles one editor on two threads
    /// at once breaks the rules; the later call then skips its pass instead
    /// of drawing the panel alongside the first. A pass nested on the holding
    /// thread goes ahead.
    class IdlePass {
    public:
        explicit IdlePass(KitEditor& editor);
        ~IdlePass();
        IdlePass(const IdlePass&) = delete;
        IdlePass& operator=(const IdlePass&) = delete;
        explicit operator bool() const { return entered; }

    private:
        KitEditor& editor;
        bool entered = false;
        bool holds = false;
    };

    CFrame* frame = nullptr;

private:
    const CRect size;
    std::atomic<bool> openFlag{false};
    bool closeDeferred = false;
    std::atomic<std::thread::id> idleThread{};
    static inline std::atomic<int32_t> knobMode{kCircularMode};
};

}  // namespace VSTGUI
