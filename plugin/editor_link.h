// The VST side of the editor. VstEditorAdapter is the editor as the host sees
// it: the host's editor calls, passed on to a kit editor. EditorLink is the
// plug-in's editor: it owns the panel, hands it the core's values and passes
// the user's changes and gestures to the core, which couples the calibrate
// button and the gain and has the host record every change.
#pragma once

#include "core/trigger_core.h"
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
    /// [user-interface thread] The plug-in owns the link (as its editor);
    /// it and its core outlive it.
    EditorLink(vst::AudioEffect& plugin, TriggerCore& core);

    /// [either thread] A parameter value or an indicator update for the panel.
    void parameterChanged(int index, float value) { editor.parameterChanged(index, value); }
    TriggerEditor& getEditor() { return editor; }

    // EditorController [user-interface thread]: the core's (TriggerCore::userChange).
    float parameterValue(int index) const override { return core.getParameter(index); }
    void beginGesture(int index) override { core.beginGesture(index); }
    void userChange(int index, float value) override { core.userChange(index, value); }
    void endGesture(int index) override { core.endGesture(index); }

    /// [user-interface thread] Calibration was switched on by a click and the
    /// gain has not been turned since. Kept across close and open.
    bool isAutoInputArmed() const { return core.isAutoInputArmed(); }

private:
    VSTGUI::KitEditor& kit() override { return editor; }

    TriggerCore& core;
    TriggerEditor editor{*this};
};
