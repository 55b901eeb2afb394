// The plug-in's editor: a 524 x 269 panel of 31 views on the host's window.
// The controls are the display of the parameters: every change reaches them
// through parameterChanged, and every user change goes to the controller. The
// editor changes no parameter of its own accord.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "editor/control_holders.h"
#include "editor/editor_controller.h"
#include "editor/update_mailbox.h"
#include "version/version.h"
#include "vstgui/kit_editor.h"

class TriggerEditor : public VSTGUI::KitEditor, public VSTGUI::CControlListener {
public:
    static constexpr int kWidth = 524;
    static constexpr int kHeight = 269;
    static constexpr int kViewCount = 31;
    static constexpr const char* kVersionText = brannowick::kVersion;

    /// [user-interface thread] The controller outlives the editor.
    explicit TriggerEditor(EditorController& controller);
    /// [user-interface thread] Closes the panel first if the host left it open.
    ~TriggerEditor() override;

    /// [user-interface thread] Builds the panel as a child of the host's X11
    /// window. False, with nothing left behind, when there is no display or
    /// the window id is not a window. An open panel is closed first.
    bool open(void* parentWindow) override;
    /// [user-interface thread] Builds the panel with no window: it draws only
    /// into its frame's picture (tests and benchmarks).
    bool openOffscreen();
    /// [user-interface thread] Tears the panel down; from inside one of the
    /// panel's own event callbacks, once that callback has returned.
    void close() override;
    /// [user-interface thread] Takes the updates other threads posted, then
    /// lets the frame handle its events and redraw.
    void idle() override;

    /// [either thread] Shows a parameter value or an indicator update. On the
    /// thread that opened the panel it is shown at once; from any other it is
    /// posted and shown at the next idle. Returns at once while closed.
    void parameterChanged(int index, float value);
    /// [either thread] A "Save Default" wrote nothing: the version label says
    /// so until the save button is clicked again or the panel reopens. Shown
    /// like an update (at once on the panel's thread, else at the next idle);
    /// dropped while closed.
    void saveFailed();
    static constexpr const char* kSaveFailedText = "SAVE FAILED";
    /// [user-interface thread] Brings every control in line with the controller's values.
    void refreshControls();

    /// [user-interface thread] A control changed by the user.
    void valueChanged(VSTGUI::CControl* control) override;
    /// [user-interface thread] Gestures go to the controller with the
    /// parameter index the tag stands for; controls without a parameter report none.
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;

    /// The parameter a control tag stands for; -1 for none.
    static int parameterForTag(int32_t tag);

    // The panel, for tests and benchmarks; null while closed.
    InputSection* getInputSection() const { return inputSection.get(); }
    NoteSection* getHitSection() const { return hitSection.get(); }
    NoteSection* getSideStickSection() const { return sideStickSection.get(); }
    VSTGUI::COnOffButton* getSaveButton() const { return saveButton ? saveButton->control : nullptr; }
    VSTGUI::COnOffButton* getResetButton() const { return resetButton ? resetButton->control : nullptr; }
    VSTGUI::COnOffButton* getAutoInputButton() const { return autoInputButton ? autoInputButton->control : nullptr; }
    VSTGUI::CTextLabel* getVersionLabel() const { return versionLabel; }
    VSTGUI::CMovieBitmap* getHitIndicator() const { return hitIndicator; }
    VSTGUI::CMovieBitmap* getRimIndicator() const { return rimIndicator; }
    bool isHitLit() const { return hitLit; }
    bool isRimLit() const { return rimLit; }

private:
    bool build(void* parentWindow);
    void teardown();
    bool onPanelThread() const;
    /// Shows everything posted that is not shown yet. [user-interface thread]
    void takePosted();
    void apply(int index, float value);

    void updateMinVelocity(NoteSection& section, float value);
    void updateMaxVelocity(NoteSection& section, float value);
    void updateCurve(NoteSection& section, float value);
    void updateNoteText(NoteSection& section, float value);
    void noteRule(int index, NoteSection& section);

    void showHit(float value);
    void showSideStick(float value);
    void clearStrokeIndicators();
    /// Redraws the changed views now, so that a stroke shows at once.
    void redrawNow();

    std::unique_ptr<RedLedButton> saveButton;
    std::unique_ptr<RedLedButton> resetButton;
    std::unique_ptr<GreenLedButton> autoInputButton;
    VSTGUI::CTextLabel* versionLabel = nullptr;
    std::unique_ptr<NoteSection> hitSection;
    std::unique_ptr<NoteSection> sideStickSection;
    std::unique_ptr<InputSection> inputSection;
    VSTGUI::CMovieBitmap* hitIndicator = nullptr;
    VSTGUI::CMovieBitmap* rimIndicator = nullptr;
    bool hitLit = false;
    bool rimLit = false;
    VSTGUI::CView* lcdShade = nullptr;

    EditorController& controller;

    UpdateMailbox mailbox;
    std::atomic<bool> saveFailurePosted{false};
    std::atomic<std::thread::id> panelThread{};
    bool takingPosted = false;  // an idle pass redraws after taking
    bool strokeShown = false;   // a stroke was set while taking
};
