// Synthetic mouse, wheel and key events sent to views through a frame with
// no window.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;
using kit_test::RecordingEditor;
using kit_test::RecordingListener;

namespace {

// Distinct tags let the recorded calls and gestures be traced back to their control.
constexpr int32_t kButtonTag = 11, kKnobTag = 12, kSliderTag = 13, kTextTag = 14, kOtherKnobTag = 15;

// Puts five controls that do not overlap into a 200 by 200 frame without a window, so a test picks
// its target by coordinates alone. The editor records gestures and supplies the knob mode; the
// listener records value changes with their tags.
class Interaction : public testing::Test {
protected:
    Interaction() : frame(new CFrame(CRect(0, 0, 200, 200), nullptr, &editor)) {
        button = new COnOffButton(CRect(0, 0, 15, 15), &listener, kButtonTag, nullptr);
        knob = new CAnimKnob(CRect(100, 100, 140, 140), &listener, kKnobTag, 90, 40, nullptr);
        otherKnob = new CAnimKnob(CRect(150, 100, 190, 140), &listener, kOtherKnobTag, 90, 40, nullptr);
        CBitmap* handle = kit_test::makeSolid(9, 13, kWhiteCColor);
        // The handle is 13 pixels high in a range of 92 that starts at 2. That leaves 79 pixels of
        // travel, with the handle's top at 2 for value 1 and at 81 for value 0.
        slider = new CVerticalSlider(CRect(20, 0, 32, 94), &listener, kSliderTag, CPoint(2, 2), 92, handle, nullptr);
        // Gives up the fixture's own reference, now that the slider has been handed the bitmap.
        handle->forget();
        text = new CTextEdit(CRect(50, 0, 75, 13), &listener, kTextTag, "39");
        // The casts give the list one element type, which a braced range of different pointer
        // types would lack.
        for (CView* view : {static_cast<CView*>(button), static_cast<CView*>(knob), static_cast<CView*>(otherKnob),
                            static_cast<CView*>(slider), static_cast<CView*>(text)})
            frame->addView(view);
    }
    // Releases the frame alone; the views were handed over to it by addView. The editor and
    // listener members are still alive here, as members are destroyed after this body.
    ~Interaction() override { frame->forget(); }

    // Modifier flags travel in the same mask as the buttons, as in kLButton | kControl.
    void down(CCoord x, CCoord y, int32_t buttons = kLButton) {
        CPoint where(x, y);
        frame->onMouseDown(where, buttons);
    }
    void move(CCoord x, CCoord y, int32_t buttons = kLButton) {
        CPoint where(x, y);
        frame->onMouseMoved(where, buttons);
    }
    void up(CCoord x, CCoord y) {
        CPoint where(x, y);
        frame->onMouseUp(where, kLButton);
    }
    void wheel(CCoord x, CCoord y, float notches, int32_t buttons = 0) {
        frame->onWheel(CPoint(x, y), notches, buttons);
    }
    // Printable keys go in character; special keys go in virt with character 0.
    void key(int32_t character, uint8_t virt = VKEY_NONE) {
        VstKeyCode code;
        code.character = character;
        code.virt = virt;
        frame->onKeyDown(code);
    }
    void type(std::string_view s) {
        for (char c : s) key(c);
    }
    /// The point at angle (radians clockwise from up) on the knob's circle.
    static CPoint onKnob(double angle) { return {120 + 15 * std::sin(angle), 120 - 15 * std::cos(angle)}; }

    // The records expected from one complete gesture, such as "begin 11" and "end 11" for the
    // button. A whole drag makes one such pair, however many values it sends.
    std::vector<std::string> gesture(int32_t tag) {
        return {"begin " + std::to_string(tag), "end " + std::to_string(tag)};
    }

    // Declared ahead of the frame and the controls, which receive the addresses of the editor and
    // listener in the constructor.
    RecordingEditor editor;
    RecordingListener listener;
    CFrame* frame;
    COnOffButton* button;
    CAnimKnob* knob;
    CAnimKnob* otherKnob;
    CVerticalSlider* slider;
    CTextEdit* text;
};

TEST_F(Interaction, ButtonTogglesOnLeftClickAndTellsListenerAndHost) {
    down(7, 7);
    up(7, 7);
    EXPECT_EQ(button->getValue(), 1.0f);
    down(7, 7);
    EXPECT_EQ(button->getValue(), 0.0f);
    // Two clicks make two calls, one for each toggle, and the releases add none.
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].tag, kButtonTag);
    EXPECT_EQ(listener.calls[0].value, 1.0f);
    EXPECT_EQ(listener.calls[1].value, 0.0f);
    const std::vector<std::string> once = gesture(kButtonTag);
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(editor.gestures, twice);

    down(7, 7, kRButton);
    EXPECT_EQ(button->getValue(), 0.0f) << "only the left button toggles";
}

TEST_F(Interaction, ValueSetFromCodeMarksDirtyAndIdleRedraws) {
    // Clears whatever the setup left dirty, so that the later checks see the effect of setValue
    // alone.
    frame->idle();
    EXPECT_FALSE(frame->isDirty());
    knob->setValue(0.3f);
    EXPECT_TRUE(knob->isDirty());
    EXPECT_TRUE(listener.calls.empty()) << "values from code are not user changes";
    frame->idle();
    EXPECT_FALSE(knob->isDirty());
}

TEST_F(Interaction, CircularKnobFollowsThePointersAngle) {
    editor.knobMode = kCircularMode;
    const CPoint top = onKnob(0);
    down(top.x, top.y);
    // The value runs over 270 degrees from -135 to 135, as (angle + 135) / 270: straight up gives
    // 0.5 and a quarter turn right gives 225 / 270, about 0.833.
    EXPECT_NEAR(knob->getValue(), 0.5f, 1e-3);
    const CPoint right = onKnob(std::numbers::pi / 2);
    move(right.x, right.y);
    EXPECT_NEAR(knob->getValue(), 225.0 / 270.0, 1e-3);
    const CPoint lowerLeft = onKnob(-0.75 * std::numbers::pi);
    move(lowerLeft.x, lowerLeft.y);
    EXPECT_NEAR(knob->getValue(), 0.0f, 1e-3);
    // About 178 degrees, past the end at 135 but nearer to it than to -135.
    const CPoint bottom = onKnob(std::numbers::pi * 0.99);
    move(bottom.x, bottom.y);
    EXPECT_EQ(knob->getValue(), 1.0f) << "the gap at the bottom holds the nearer end";
    up(bottom.x, bottom.y);
    // The press and three moves report a value each, yet the whole drag is a single gesture.
    EXPECT_EQ(listener.calls.size(), 4u);
    EXPECT_EQ(editor.gestures, gesture(kKnobTag));
}

TEST_F(Interaction, RelativeCircularKnobTurnsByTheAngleMoved) {
    editor.knobMode = kRelativCircularMode;
    knob->setValue(0.2f);
    const CPoint start = onKnob(-std::numbers::pi / 2);
    down(start.x, start.y);
    EXPECT_EQ(knob->getValue(), 0.2f) << "the click itself does not move it";
    const CPoint quarter = onKnob(0);
    move(quarter.x, quarter.y);
    // A quarter turn adds 90 / 270, so 0.2 becomes about 0.533, wherever on the circle the drag
    // began.
    EXPECT_NEAR(knob->getValue(), 0.2f + 90.0f / 270.0f, 1e-3);
    // Going back to the starting angle restores the starting value, so the turns add up without
    // drift.
    move(start.x, start.y);
    EXPECT_NEAR(knob->getValue(), 0.2f, 1e-3);
    up(start.x, start.y);
    EXPECT_EQ(editor.gestures, gesture(kKnobTag));
}

TEST_F(Interaction, LinearKnobFollowsVerticalMovement) {
    editor.knobMode = kLinearMode;
    knob->setValue(0.5f);
    down(120, 120);
    EXPECT_EQ(knob->getValue(), 0.5f);
    // Upward movement raises the value: a quarter of the drag range adds 0.25 to the 0.5 at the
    // press.
    move(120, 120 - CAnimKnob::kLinearDragRange / 4);
    EXPECT_NEAR(knob->getValue(), 0.75f, 1e-4);
    // A full range below the press point would give 0.5 - 1 = -0.5, which is clamped to 0.
    move(120, 120 + CAnimKnob::kLinearDragRange);
    EXPECT_EQ(knob->getValue(), 0.0f) << "kept within 0..1";
    up(120, 120);
    // Two moves make two calls; the press changed nothing and so reported nothing.
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST_F(Interaction, SliderHandleDragsAndTrackClickJumps) {
    slider->setValue(0.0f);
    // Handle top at 2 + 79 = 81: grab it 3 pixels down and lift it half way.
    down(26, 84);
    EXPECT_EQ(slider->getValue(), 0.0f) << "grabbing the handle does not move it";
    // Moving up 39.5 pixels takes the handle's top from 81 to 41.5, half of the 79-pixel travel.
    // The 3-pixel grab offset is kept, so the handle does not jump.
    move(26, 84 - 79.0 / 2);
    EXPECT_NEAR(slider->getValue(), 0.5f, 1e-4);
    // The pointer is far outside the slider here, but the drag goes on and the value stops at 1.
    move(26, -50);
    EXPECT_EQ(slider->getValue(), 1.0f);
    up(26, -50);
    EXPECT_EQ(editor.gestures, gesture(kSliderTag));

    // A click on the track centres the handle under the pointer.
    down(26, 2 + 79 + 6);
    EXPECT_NEAR(slider->getValue(), 0.0f, 1e-4);
    up(26, 87);
}

struct DefaultCase {
    const char* control;
    float defaultValue;
};

TEST_F(Interaction, CtrlClickSetsTheDefaultValueAndNotifies) {
    knob->setDefaultValue(0.25f);
    // Both controls start away from their defaults, so that the clicks bring about a change to
    // report.
    knob->setValue(0.9f);
    slider->setDefaultValue(1.0f);
    slider->setValue(0.1f);
    EXPECT_EQ(CAnimKnob(CRect(), nullptr, 0, 2, 1, nullptr).getDefaultValue(), 0.5f) << "the kit's default";

    down(120, 120, kLButton | kControl);
    up(120, 120);
    // Without the modifier this would be an ordinary click on the slider; with it, the place of
    // the click does not set the value.
    down(26, 10, kLButton | kControl);
    up(26, 10);
    EXPECT_EQ(knob->getValue(), 0.25f);
    EXPECT_EQ(slider->getValue(), 1.0f);
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].tag, kKnobTag);
    EXPECT_EQ(listener.calls[0].value, 0.25f);
    EXPECT_EQ(listener.calls[1].tag, kSliderTag);
    std::vector<std::string> expected = gesture(kKnobTag);
    for (const std::string& g : gesture(kSliderTag)) expected.push_back(g);
    EXPECT_EQ(editor.gestures, expected);
}

TEST_F(Interaction, WheelGoesToTheViewUnderThePointerInWholeNotches) {
    knob->setValue(0.5f);
    otherKnob->setValue(0.5f);
    wheel(170, 120, 1.0f);
    EXPECT_EQ(knob->getValue(), 0.5f);
    // One notch is a step of 0.1, so 0.5 goes to 0.6, and two notches back give 0.4.
    EXPECT_NEAR(otherKnob->getValue(), 0.6f, 1e-6);
    wheel(170, 120, -2.0f);
    EXPECT_NEAR(otherKnob->getValue(), 0.4f, 1e-6);
    EXPECT_EQ(listener.calls.size(), 2u);
    // Two turns, with a begin and an end each, make four records.
    EXPECT_EQ(editor.gestures.size(), 4u) << "each turn is a gesture";

    wheel(5, 190, 1.0f);  // over nothing
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST_F(Interaction, WheelGoesNowhereWhileAButtonIsHeldOnAControl) {
    // In linear mode the press leaves the knob's value alone while the knob still holds the mouse.
    editor.knobMode = kLinearMode;
    otherKnob->setValue(0.5f);
    down(120, 120);
    // The pointer is over the other knob, but the first one holds the button, so neither takes the
    // wheel.
    wheel(170, 120, 1.0f);
    EXPECT_EQ(otherKnob->getValue(), 0.5f);
    up(120, 120);
    down(7, 7);  // buttons take the click at once but still hold the mouse
    wheel(170, 120, 1.0f);
    EXPECT_EQ(otherKnob->getValue(), 0.5f);
    up(7, 7);
    // The same turn works again after the release, which shows that the held button was what
    // blocked it.
    wheel(170, 120, 1.0f);
    EXPECT_NEAR(otherKnob->getValue(), 0.6f, 1e-6);
}

TEST_F(Interaction, TextFieldEditsInlineAndReportsOnlyChanges) {
    // The click gives the field focus and starts editing with "39" selected, hence the range 0 to
    // 2.
    down(60, 5);
    ASSERT_TRUE(text->isEditingText());
    EXPECT_EQ(text->getSelectionStart(), 0u);
    EXPECT_EQ(text->getSelectionEnd(), 2u) << "all text selected";
    type("40");
    EXPECT_EQ(text->getEditBuffer(), "40") << "typing replaced the selection";
    EXPECT_STREQ(text->getText(), "39") << "the text changes only when editing ends";
    key(0, VKEY_RETURN);
    EXPECT_FALSE(text->isEditingText());
    EXPECT_STREQ(text->getText(), "40");
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].tag, kTextTag);
    EXPECT_EQ(editor.gestures, gesture(kTextTag));

    // Ends a second edit with nothing typed, so the text stays "40" and the call count stays at 1.
    down(60, 5);
    key(0, VKEY_ENTER);
    EXPECT_EQ(listener.calls.size(), 1u) << "unchanged text is not reported";
}

TEST_F(Interaction, TextFieldEndsEditingWhenFocusMovesAndDropsOnEscape) {
    down(60, 5);
    // Moves the caret to the end and drops the selection. Without this, the backspace would delete
    // all of "39" and not just the 9, and the result would be "8" instead of "38".
    key(0, VKEY_END);
    key(0, VKEY_BACK);
    type("8");
    down(7, 7);  // a click elsewhere takes the focus away
    EXPECT_FALSE(text->isEditingText());
    EXPECT_STREQ(text->getText(), "38");
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].tag, kTextTag) << "the field ends editing before the click elsewhere";
    EXPECT_EQ(listener.calls[1].tag, kButtonTag);
    up(7, 7);

    down(60, 5);
    type("99");
    // Escape throws away the typed "99" and reports nothing.
    key(0, VKEY_ESCAPE);
    EXPECT_STREQ(text->getText(), "38");
    down(60, 5);
    // Ends the edit when the frame itself loses focus. The text was not changed, so the listener
    // still has two calls.
    frame->onFocusLost();
    EXPECT_FALSE(text->isEditingText());
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST_F(Interaction, TextFieldKeepsAtMost255Characters) {
    // Text set from code is cut to the limit as well as typed text.
    text->setText(std::string(300, 'x'));
    EXPECT_EQ(std::string(text->getText()).size(), CTextEdit::kMaxLength);
    down(60, 5);
    // The first 7 replaces the selected text, and keys beyond the 255th character are ignored.
    type(std::string(300, '7'));
    EXPECT_EQ(text->getEditBuffer(), std::string(255, '7'));
    key(0, VKEY_RETURN);
    EXPECT_EQ(std::string(text->getText()), std::string(255, '7'));

    // The copy takes over the text and the tag but not the place in the frame, so it starts out
    // unattached.
    CTextEdit copy(*text);
    EXPECT_STREQ(copy.getText(), text->getText());
    EXPECT_EQ(copy.getTag(), kTextTag);
    EXPECT_FALSE(copy.isAttached());
}

TEST_F(Interaction, KeysGoNowhereWithoutAFocusedField) {
    VstKeyCode code;
    code.character = '5';
    // The result -1 means that no view took the key.
    EXPECT_EQ(frame->onKeyDown(code), -1);
    EXPECT_STREQ(text->getText(), "39");
}

}  // namespace
