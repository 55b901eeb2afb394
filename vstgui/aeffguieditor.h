// The kit's editor base for the VST 2.4 editor interface: a frame made on the
// host's window, driven by the host's idle calls. It knows nothing of any
// particular plug-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "vst/audioeffect.h"
#include "vstgui/vstgui.h"

namespace VSTGUI {

class AEffGUIEditor : public vst::AEffEditor, public VSTGUIEditorInterface {
public:
    /// [user-interface thread]
    explicit AEffGUIEditor(vst::AudioEffect* effect);
    ~AEffGUIEditor() override;

    vst::AudioEffect* getEffect() const { return effect; }

    /// [user-interface thread] The rectangle the subclass set; the host sizes
    /// its window by it.
    bool getRect(vst::ERect** result) override;
    /// [user-interface thread] The subclass builds its frame here.
    bool open(void* parentWindow) override;
    /// [user-interface thread] The subclass tears its frame down here.
    void close() override;
    /// [either thread] Whether a panel is up; an atomic, so the audio thread
    /// may ask while the user-interface thread opens or closes.
    bool isOpen() override { return openFlag.load(std::memory_order_acquire); }
    /// [user-interface thread] Handles the window's events and redraws the dirty views.
    void idle() override;
    /// [user-interface thread] Keys the host passes on, for the focused view.
    bool onKeyDown(vst::VstKeyCode& key) override;
    bool onKeyUp(vst::VstKeyCode& key) override;
    /// [user-interface thread] The host's knob mode, shared by every editor of the process.
    bool setKnobMode(vst::VstInt32 mode) override;
    /// [either thread] A parameter changed; the subclass shows it.
    virtual void setParameter(vst::VstInt32 index, float value);

    // VSTGUIEditorInterface: gestures go to the host with the tag as the index.
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;
    int32_t getKnobMode() const override;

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
        explicit IdlePass(AEffGUIEditor& editor);
        ~IdlePass();
        IdlePass(const IdlePass&) = delete;
        IdlePass& operator=(const IdlePass&) = delete;
        explicit operator bool() const { return entered; }

    private:
        AEffGUIEditor& editor;
        bool entered = false;
        bool holds = false;
    };

    CFrame* frame = nullptr;
    vst::ERect rect{0, 0, 0, 0};

private:
    std::atomic<bool> openFlag{false};
    bool closeDeferred = false;
    std::atomic<std::thread::id> idleThread{};
    static inline std::atomic<int32_t> knobMode{kCircularMode};
};

}  // namespace VSTGUI
