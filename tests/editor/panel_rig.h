// The editor on its own, driven in process: a fake controller that answers
// with its own values and records what the panel sends, and a panel opened
// off screen that tests reach through its views and synthetic events. No
// plug-in object is involved.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "editor/editor_controller.h"
#include "editor/trigger_editor.h"

namespace panel_test {

struct Change {
    int index;
    float value;
    bool operator==(const Change&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << "(" << c.index << ", " << c.value << ")";
}

/// Stands for a plug-in: it keeps a value per parameter, starting from a new
/// instance's values, and sends a change it takes back to the panel as the
/// plug-in does: the settings and indicators (0 to 18), not the commands
/// ("Save Default", "Reset"), whose buttons the processing returns.
/// [user-interface thread]
class FakeController : public EditorController {
public:
    static constexpr int kParameterCount = 31;
    static constexpr int kLastShown = 18;

    FakeController() {
        values[0] = 1.0f;  // gain at full scale, calibration on
        values[1] = 1.0f;
        values[4] = 1.0f;
        values[6] = 1.0f;
        values[7] = 0.5f;
        values[8] = static_cast<float>(38 / 127.0);
        values[9] = 1.0f;
        values[11] = 1.0f;
        values[12] = 0.5f;
        values[13] = static_cast<float>(37 / 127.0);
    }

    float parameterValue(int index) const override {
        return index >= 0 && index < kParameterCount ? values[static_cast<std::size_t>(index)] : 0.0f;
    }
    void beginGesture(int index) override {
        begun.push_back(index);
        if (onBeginGesture) onBeginGesture();
    }
    void userChange(int index, float value) override {
        changes.push_back({index, value});
        if (index >= 0 && index < kParameterCount) values[static_cast<std::size_t>(index)] = value;
        if (editor && index <= kLastShown) editor->parameterChanged(index, value);
    }
    void endGesture(int index) override { ended.push_back(index); }

    /// A parameter changes in the plug-in: the value is kept and shown.
    void set(int index, float value) {
        if (index >= 0 && index < kParameterCount) values[static_cast<std::size_t>(index)] = value;
        if (editor) editor->parameterChanged(index, value);
    }
    void clear() {
        changes.clear();
        begun.clear();
        ended.clear();
    }

    TriggerEditor* editor = nullptr;  // where changes are shown
    std::array<float, kParameterCount> values{};
    std::vector<Change> changes;
    std::vector<int> begun;
    std::vector<int> ended;
    /// Runs inside every begin-gesture (a host closing the editor from its callback).
    std::function<void()> onBeginGesture;
};

/// Input to an open panel through its frame, as the window backend delivers it.
struct PanelInput {
    explicit PanelInput(TriggerEditor*& editor) : editor(editor) {}

    VSTGUI::CFrame* frame() const { return editor->getFrame(); }
    void click(const VSTGUI::CRect& rect, int32_t buttons = VSTGUI::kLButton) const {
        VSTGUI::CPoint where = rect.getCenter();
        frame()->onMouseDown(where, buttons);
        frame()->onMouseUp(where, buttons);
    }
    void click(VSTGUI::CView* view) const { click(view->getViewSize()); }
    void wheel(VSTGUI::CView* view, float notches) const {
        frame()->onWheel(view->getViewSize().getCenter(), notches, 0);
    }
    /// Clicks the field, types text and ends with Return.
    void type(VSTGUI::CView* field, std::string_view text) const {
        click(field);
        VSTGUI::VstKeyCode clearing{0, VSTGUI::VKEY_BACK, 0};
        frame()->onKeyDown(clearing);  // the click selected all
        for (char c : text) {
            VSTGUI::VstKeyCode key{c == ' ' ? ' ' : c, c == ' ' ? uint8_t{VSTGUI::VKEY_SPACE} : uint8_t{0}, 0};
            frame()->onKeyDown(key);
        }
        VSTGUI::VstKeyCode enter{0, VSTGUI::VKEY_RETURN, 0};
        frame()->onKeyDown(enter);
    }
    /// The whole panel drawn now.
    const VSTGUI::COffscreenContext& picture() const {
        frame()->redraw();
        return frame()->getPicture();
    }

    TriggerEditor*& editor;
};

/// A panel over a fake controller, open off screen.
class Panel : public testing::Test, protected PanelInput {
protected:
    Panel() : PanelInput(editor) {}

    void SetUp() override {
        owned = std::make_unique<TriggerEditor>(controller);
        editor = owned.get();
        controller.editor = editor;
        ASSERT_TRUE(editor->openOffscreen());
        controller.clear();
    }
    void TearDown() override {
        controller.editor = nullptr;
        owned.reset();
    }

    NoteSection& hit() const { return *editor->getHitSection(); }
    NoteSection& sideStick() const { return *editor->getSideStickSection(); }
    InputSection& input() const { return *editor->getInputSection(); }

    FakeController controller;
    std::unique_ptr<TriggerEditor> owned;
    TriggerEditor* editor = nullptr;
};

}  // namespace panel_test
