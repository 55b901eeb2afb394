// The VST side of the editor. VstEditorAdapter is the editor as the host sees
// it: the host's editor calls, passed on to a kit editor. EditorLink is the
// plug-in's editor: it owns the panel, hands it the plug-in's values and
// turns the user's changes into automated parameter changes, with the one
// coupling between two controls that the panel itself leaves alone.
#pragma once

#include "editor/editor_controller.h"
#include "editor/trigger_editor.h"
#include "vst/audioeffect.h"
#include "vstgui/kit_editor.h"

class VstEditorAdapter : public vst::AEffEditor {
public:
    using vst::AEffEditor::AEffEditor;

    /// [user-interface thread] The kit editor's rectangle.
    bool getRect(vst::ERect** result) override;
    /// [user-interface thread] parentWindow is the host's X11 window id.
    bool open(void* parentWindow) override { return kit().open(parentWindow); }
    void close() override { kit().close(); }
    /// [either thread]
    bool isOpen() override { return kit().isOpen(); }
    /// [user-interface thread]
    void idle() override { kit().idle(); }
    bool onKeyDown(vst::VstKeyCode& key) override;
    bool onKeyUp(vst::VstKeyCode& key) override;
    bool setKnobMode(vst::VstInt32 mode) override;

protected:
    virtual VSTGUI::KitEditor& kit() = 0;

private:
    vst::ERect rect{0, 0, 0, 0};
};

class EditorLink final : public VstEditorAdapter, public EditorController {
public:
    /// [user-interface thread] The plug-in owns the link (as its editor) and outlives it.
    explicit EditorLink(vst::AudioEffect& plugin);

    /// [either thread] A parameter value or an indicator update for the panel.
    void parameterChanged(int index, float value) { editor.parameterChanged(index, value); }
    TriggerEditor& getEditor() { return editor; }

    // EditorController [user-interface thread]
    float parameterValue(int index) const override;
    void beginGesture(int index) override;
    /// Every change is automated. Clicking calibrate on first puts the gain to
    /// full scale and arms; turning the gain then ends a running calibration,
    /// except for the first turn after arming.
    void userChange(int index, float value) override;
    void endGesture(int index) override;

    /// [user-interface thread] Calibration was switched on by a click and the
    /// gain has not been turned since. Kept across close and open.
    bool isAutoInputArmed() const { return autoInputArmed; }

private:
    VSTGUI::KitEditor& kit() override { return editor; }

    vst::AudioEffect& plugin;
    TriggerEditor editor{*this};
    bool autoInputArmed = false;
};
