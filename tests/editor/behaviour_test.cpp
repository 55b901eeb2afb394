// The panel played through the editor's entry points and synthetic events,
// over a fake controller: what the panel sends and what the controls show.
#include <gtest/gtest.h>

#include <thread>

#include "tests/editor/panel_rig.h"
#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;
using panel_test::Change;
using panel_test::Panel;

namespace {

TEST_F(Panel, EveryControlSendsItsValueToItsParameter) {
    struct Row {
        const char* what;
        CControl* control;
        float value;
        int index;
    };
    // The gain and the calibrate button too: what they do to each other is
    // the controller's business, not the panel's.
    const Row rows[] = {
        {"gain", input().gainKnob.control, 0.5f, 0},
        {"calibrate off", editor->getAutoInputButton(), 0.0f, 1},
        {"calibrate on", editor->getAutoInputButton(), 1.0f, 1},
        {"phase", input().phaseButton.control, 1.0f, 2},
        {"swap", input().swapButton.control, 1.0f, 3},
        {"save", editor->getSaveButton(), 1.0f, 19},
        {"save off", editor->getSaveButton(), 0.0f, 19},
        {"hit power", hit().powerButton.control, 0.0f, 4},
        {"hit min", hit().minVelocitySlider.control, 0.25f, 5},
        {"hit max", hit().maxVelocitySlider.control, 0.75f, 6},
        {"hit curve", hit().curveKnob.control, 0.3f, 7},
        {"ss power", sideStick().powerButton.control, 0.0f, 9},
        {"ss min", sideStick().minVelocitySlider.control, 0.25f, 10},
        {"ss max", sideStick().maxVelocitySlider.control, 0.75f, 11},
        {"ss curve", sideStick().curveKnob.control, 0.6f, 12},
    };
    // The record is emptied for each row and compared as a whole, so a second change, or one to
    // another parameter, fails the row too.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        controller.clear();
        row.control->setValue(row.value);
        editor->valueChanged(row.control);
        EXPECT_EQ(controller.changes, (std::vector<Change>{{row.index, row.value}}));
    }
    // The controls that stand for no parameter.
    for (CControl* none :
         {static_cast<CControl*>(input().clipLed.control), static_cast<CControl*>(input().channelIndicator),
          static_cast<CControl*>(editor->getHitIndicator()), static_cast<CControl*>(editor->getRimIndicator())}) {
        controller.clear();
        editor->valueChanged(none);
        EXPECT_TRUE(controller.changes.empty());
    }
}

TEST_F(Panel, ClicksAndWheelNotchesAreGesturesAroundTheirChange) {
    click(input().phaseButton.control);
    EXPECT_EQ(controller.changes, (std::vector<Change>{{2, 1.0f}}));
    EXPECT_EQ(input().phaseButton.control->getValue(), 1.0f);
    EXPECT_EQ(controller.begun, (std::vector<int>{2}));
    EXPECT_EQ(controller.ended, (std::vector<int>{2}));

    // Calibration starts on: a click sends it off, the next on; a wheel notch
    // on the gain sends only the gain.
    controller.clear();
    click(editor->getAutoInputButton());
    click(editor->getAutoInputButton());
    wheel(input().gainKnob.control, -1);
    // One notch down takes the gain from 1.0 to 0.9, written as the subtraction itself because the
    // comparison is exact.
    EXPECT_EQ(controller.changes, (std::vector<Change>{{1, 0.0f}, {1, 1.0f}, {0, 1.0f - 0.1f}}));
    EXPECT_EQ(controller.begun, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(controller.ended, controller.begun);
}

TEST_F(Panel, ValuesThatArriveAreOnlyShown) {
    // "Auto Input" switched on and off from outside, on this thread and from
    // another one while the panel is not idled: the light follows, and the
    // panel sends nothing of its own.
    controller.set(1, 0.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f);
    controller.set(1, 1.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f);
    EXPECT_EQ(input().gainKnob.control->getValue(), 1.0f);
    controller.set(1, 0.0f);
    // The panel keeps updates from another thread until idle. Joining first makes sure both are
    // posted, so one idle has to show them.
    std::thread host([this] {
        editor->parameterChanged(1, 1.0f);
        editor->parameterChanged(0, 0.583f);  // a gain learned meanwhile
    });
    host.join();
    editor->idle();
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f);
    EXPECT_EQ(input().gainKnob.control->getValue(), 0.583f);
    // Sends 1.0 to each index from 0 to 22, among them save (19) and reset (22). Showing a value
    // must not come back as a change or a gesture.
    for (int index = 0; index <= 22; ++index) editor->parameterChanged(index, 1.0f);
    editor->idle();
    editor->refreshControls();
    EXPECT_TRUE(controller.changes.empty());
    EXPECT_TRUE(controller.begun.empty());
}

TEST_F(Panel, AFailedSaveIsShownUntilTheNextClick) {
    click(editor->getSaveButton());
    // Joined before the label is read, so the unchanged version text shows that the report waits
    // for idle and not that the thread has yet to run.
    std::thread writer([this] { editor->saveFailed(); });
    writer.join();
    EXPECT_STREQ(editor->getVersionLabel()->getText(), TriggerEditor::kVersionText) << "shown at the next idle";
    editor->idle();
    EXPECT_STREQ(editor->getVersionLabel()->getText(), TriggerEditor::kSaveFailedText);
    // The first click had lit the button. The failure darkens it again, which is why the next
    // click below sends 1.0 for parameter 19 and not 0.0.
    EXPECT_EQ(editor->getSaveButton()->getValue(), 0.0f);
    controller.clear();
    click(editor->getSaveButton());
    EXPECT_STREQ(editor->getVersionLabel()->getText(), TriggerEditor::kVersionText);
    EXPECT_EQ(controller.changes, (std::vector<Change>{{19, 1.0f}}));

    // Reported while closed: the panel opens as usual.
    editor->saveFailed();
    EXPECT_STREQ(editor->getVersionLabel()->getText(), TriggerEditor::kSaveFailedText) << "at once on this thread";
    // A report made while closed is dropped, not queued: the idle after reopening would bring out
    // a message that had been kept.
    editor->close();
    editor->saveFailed();
    ASSERT_TRUE(editor->openOffscreen());
    editor->idle();
    EXPECT_STREQ(editor->getVersionLabel()->getText(), TriggerEditor::kVersionText);
}

TEST_F(Panel, OutOfRangeValuesShowAsThePlugInUsesThem) {
    // A host may set any value; the engine clamps what it sends, and the
    // panel shows the clamped value, whether it arrives or is read on open.
    controller.set(8, 2.0f);
    controller.set(13, -1.0f);
    controller.set(5, 58.9f);
    controller.set(11, -3.0f);
    controller.set(7, 4.0f);
    // Notes run from 0 to 127, so 2.0 and -1.0 stop at those ends. Velocity labels run from 1 to
    // 128, so 58.9 shows 128 and -3.0 shows 1.
    EXPECT_STREQ(hit().noteField.control->getText(), "127");
    EXPECT_STREQ(sideStick().noteField.control->getText(), "0");
    EXPECT_STREQ(hit().minVelocityLabel->getText(), "128");
    EXPECT_EQ(hit().minVelocitySlider.control->getValue(), 1.0f);
    EXPECT_EQ(hit().curveView->minValue, 1.0f);
    EXPECT_STREQ(sideStick().maxVelocityLabel->getText(), "1");
    EXPECT_EQ(hit().curveView->curveValue, 1.0f);
    // Reopening fills the controls from the controller, so the clamp has to hold on this second
    // path without an update arriving.
    editor->close();
    ASSERT_TRUE(editor->openOffscreen());
    EXPECT_STREQ(hit().noteField.control->getText(), "127");
    EXPECT_STREQ(sideStick().noteField.control->getText(), "0");
    EXPECT_STREQ(hit().minVelocityLabel->getText(), "128");
    EXPECT_EQ(hit().curveView->curveValue, 1.0f);
    // A typed note that is not one shows the note in force, clamped.
    type(hit().noteField.control, "abc");
    EXPECT_STREQ(hit().noteField.control->getText(), "127");
}

TEST_F(Panel, ResetSendsOneRequestAndSaveHandsItsValueOn) {
    click(editor->getResetButton());
    EXPECT_EQ(controller.changes, (std::vector<Change>{{22, 1.0f}}));
    EXPECT_EQ(editor->getResetButton()->getValue(), 1.0f);
    controller.clear();
    click(editor->getResetButton());
    EXPECT_TRUE(controller.changes.empty()) << "the lit button only goes dark";
    click(editor->getResetButton());
    // The third click lit the button again, so there is something to darken; 1.0 is the value that
    // would keep it lit if it were simply shown.
    editor->parameterChanged(22, 1.0f);
    EXPECT_EQ(editor->getResetButton()->getValue(), 0.0f) << "the return darkens it whatever it says";

    controller.clear();
    click(editor->getSaveButton());
    click(editor->getSaveButton());
    // Unlike reset, save passes on both states of its button, 1.0 on lighting and 0.0 on going
    // dark.
    EXPECT_EQ(controller.changes, (std::vector<Change>{{19, 1.0f}, {19, 0.0f}}));
    click(editor->getSaveButton());
    editor->parameterChanged(19, 1.0f);
    EXPECT_EQ(editor->getSaveButton()->getValue(), 0.0f);
}

TEST_F(Panel, TypedNoteTextIsANoteNumberOrIsRejected) {
    struct Case {
        const char* typed;
        // 0 can stand for rejection because note 0 itself cannot be typed: the text "0" is one of
        // the rejected cases.
        int note;  // 0: rejected
    };
    // Accepted are 1 to 127. Leading blanks and a plus sign are allowed and reading stops after
    // the digits, so "40abc" gives 40; 0 and 128 are the nearest values outside.
    for (const Case c : {Case{"40", 40}, Case{"  40", 40}, Case{"40abc", 40}, Case{"+40", 40}, Case{"0", 0},
                         Case{"128", 0}, Case{"-3", 0}, Case{"abc", 0}, Case{"", 0}, Case{"127", 127}, Case{"1", 1}}) {
        SCOPED_TRACE(testing::Message() << "typed \"" << c.typed << "\"");
        // Puts note 38 in the field before each case, so a rejected text has a known note to fall
        // back to and the previous case leaves nothing behind.
        controller.set(8, 38.0f / 127.0f);
        controller.clear();
        type(hit().noteField.control, c.typed);
        if (c.note) {
            const float expected = static_cast<float>(c.note / 127.0);
            EXPECT_EQ(controller.changes, (std::vector<Change>{{8, expected}}));
            EXPECT_EQ(hit().noteField.control->getText(), std::to_string(c.note));
        } else {
            EXPECT_TRUE(controller.changes.empty());
            EXPECT_STREQ(hit().noteField.control->getText(), "38") << "the note in force again";
        }
        // Editing the field opens a gesture even when the text is rejected and no change follows.
        EXPECT_EQ(controller.begun, (std::vector<int>{8}));
    }
}

TEST_F(Panel, KeysTheHostPassesOnReachTheFocusedField) {
    VstKeyCode four{'4', 0, 0};
    EXPECT_FALSE(editor->onKeyDown(four)) << "no field has the focus";
    click(sideStick().noteField.control);
    VstKeyCode two{'2', 0, 0}, enter{0, VKEY_RETURN, 0};
    EXPECT_TRUE(editor->onKeyDown(four));
    EXPECT_TRUE(editor->onKeyDown(two));
    EXPECT_TRUE(editor->onKeyDown(enter));
    // One change for three keys: the digits send nothing by themselves, and they replace the old
    // text, since otherwise the result would not be 42.
    EXPECT_EQ(controller.changes, (std::vector<Change>{{13, static_cast<float>(42 / 127.0)}}));
}

TEST(NoteField, WheelStepsTheNoteByOneWithinItsRange) {
    struct Case {
        const char* text;
        float distance;
        const char* result;
        size_t calls;
    };
    // The direction counts and not the distance: 4 moves 39 to 40 and -3 moves it to 38. A leading
    // number is used, so "12xy" becomes 13, while "abc" and empty text count as 0. The result is
    // held within 1 to 127, and at 127 a notch is still reported once though the text stays. Only
    // distance 0 reports nothing.
    const Case cases[] = {
        {"39", 1, "40", 1}, {"127", 1, "127", 1}, {"1", -1, "1", 1},  {"", 1, "1", 1},
        {"", -1, "1", 1},   {"abc", 1, "1", 1},   {"-5", 1, "1", 1},  {"12xy", 1, "13", 1},
        {"39", 4, "40", 1}, {"39", -3, "38", 1},  {"39", 0, "39", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" by " << c.distance);
        kit_test::RecordingListener listener;
        CTextEdit plain(CRect(0, 0, 25, 13), &listener, 7, c.text);
        // The field takes over the listener and text of the plain edit. Views are reference
        // counted, so it lives on the heap and is released with forget, before the listener goes
        // out of scope.
        auto* field = new CustomTextEdit(plain);
        EXPECT_TRUE(field->onWheel(CPoint(5, 5), c.distance, 0));
        EXPECT_STREQ(field->getText(), c.result);
        EXPECT_EQ(listener.calls.size(), c.calls);
        EXPECT_EQ(field->getValue(), 0.0f) << "the numeric value stays";
        field->forget();
    }
}

TEST_F(Panel, WheelOverTheSideStickNoteFieldSetsItsNote) {
    sideStick().noteField.control->setText("39");
    wheel(sideStick().noteField.control, 1);
    EXPECT_STREQ(sideStick().noteField.control->getText(), "40");
    EXPECT_EQ(controller.changes, (std::vector<Change>{{13, static_cast<float>(40 / 127.0)}}));
    EXPECT_EQ(controller.begun, (std::vector<int>{13}));
    EXPECT_EQ(controller.ended, (std::vector<int>{13}));
}

TEST_F(Panel, GesturesCarryTheParameterIndexOfTheirControl) {
    // A drag on the head-hit curve knob, a wheel notch on a slider, a click
    // on the clip light (no parameter).
    CAnimKnob* knob = hit().curveKnob.control;
    CPoint where = knob->getViewSize().getCenter();
    where.offset(-10, 10);
    // The press lands 10 pixels left of and below the knob's centre, inside its 34 by 34
    // rectangle, and the move goes 20 pixels up. The whole drag counts as one gesture, so 7
    // appears once in each list.
    frame()->onMouseDown(where, kLButton);
    where.offset(0, -20);
    frame()->onMouseMoved(where, kLButton);
    frame()->onMouseUp(where, kLButton);
    wheel(sideStick().maxVelocitySlider.control, -1);
    click(input().clipLed.control);
    EXPECT_EQ(controller.begun, (std::vector<int>{7, 11}));
    EXPECT_EQ(controller.ended, (std::vector<int>{7, 11}));
    EXPECT_FALSE(controller.changes.empty());
    for (const Change& c : controller.changes) EXPECT_TRUE(c.index == 7 || c.index == 11) << c;
    EXPECT_EQ(input().clipLed.control->getValue(), 1.0f) << "the clip light toggles its picture";
    editor->parameterChanged(18, 0.0f);
    EXPECT_EQ(input().clipLed.control->getValue(), 0.0f) << "and the feed sets it again";
    EXPECT_EQ(TriggerEditor::parameterForTag(0x686974), -1) << "the drum head";
}

// ---- the stroke indicators, the meter and the clip light ---------------------

struct Step {
    int index;
    float value;
};

// One sequence of updates and the picture it must leave. The frame and the lit flag are separate
// because they can differ: a hit of 0.0 selects frame 0, the dark one, and still counts as lit.
struct StrokeCase {
    const char* what;
    std::vector<Step> steps;
    int headFrame;
    int rimFrame;
    bool hitLit;
    bool rimLit;
};

TEST_F(Panel, StrokeIndicatorsFollowTheirUpdatesInOrder) {
    const StrokeCase cases[] = {
        {"full hit", {{14, 1.0f}}, 5, 0, true, false},
        {"side-stick darkens the head", {{14, 1.0f}, {15, 0.5f}}, 0, 3, false, true},
        {"equal notes: side-stick then hit", {{15, 0.7f}, {14, 0.7f}}, 4, 0, true, false},
        {"reset with nothing lit", {{16, 0.0f}}, 0, 0, false, false},
        {"reset after a hit", {{14, 1.0f}, {16, 0.0f}}, 0, 0, false, false},
        {"hit 0.0 after a reset", {{14, 0.0f}}, 0, 0, true, false},
        {"then a side-stick", {{14, 0.0f}, {15, 0.5f}}, 0, 3, false, true},
    };
    for (const StrokeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a freshly opened, dark panel, so no stroke of one row reaches the
        // next. Within a row the last update decides, since a stroke on one indicator darkens the
        // other.
        editor->close();
        ASSERT_TRUE(editor->openOffscreen());
        for (const Step& step : c.steps) editor->parameterChanged(step.index, step.value);
        EXPECT_EQ(editor->getHitIndicator()->frameForValue(), c.headFrame);
        EXPECT_EQ(editor->getRimIndicator()->frameForValue(), c.rimFrame);
        EXPECT_EQ(editor->isHitLit(), c.hitLit);
        EXPECT_EQ(editor->isRimLit(), c.rimLit);
    }
}

TEST_F(Panel, AStrokeIsDrawnBeforeItsUpdateReturnsAndGoesDarkAtTheNextIdle) {
    // The centre of the head indicator, whose picture starts at 328, 82 and measures 152 by 128:
    // 328 + 76 and 82 + 64.
    const CPoint head(404, 146);
    frame()->redraw();
    const CColor dark = frame()->getPicture().getPixel(404, 146);
    editor->parameterChanged(14, 1.0f);
    const CColor lit = frame()->getPicture().getPixel(head.x, head.y);
    EXPECT_NE(lit, dark) << "drawn without an idle";
    editor->parameterChanged(16, 0.0f);
    // Lighting is drawn inside parameterChanged, while a reset leaves the pixels alone until idle;
    // a stroke reset straight away therefore stays visible until then.
    EXPECT_EQ(frame()->getPicture().getPixel(head.x, head.y), lit) << "darkness waits for the idle";
    editor->idle();
    EXPECT_EQ(frame()->getPicture().getPixel(head.x, head.y), dark);
}

TEST_F(Panel, UpdatesFromTheAudioThreadAreShownAtTheNextIdleInTheirOrder) {
    // The two strokes must keep their order, or the rim would end up lit instead of the head. For
    // the meter only the later value counts, 0.7 and not 0.3.
    std::thread audio([this] {
        editor->parameterChanged(15, 0.5f);
        editor->parameterChanged(14, 1.0f);  // a note of both kinds: the head wins
        editor->parameterChanged(17, 0.3f);
        editor->parameterChanged(17, 0.7f);
        editor->parameterChanged(18, 1.0f);
        editor->parameterChanged(0, 0.25f);
        editor->parameterChanged(22, 0.0f);
    });
    audio.join();
    EXPECT_EQ(editor->getHitIndicator()->getValue(), 0.0f) << "nothing touched off the user-interface thread";
    EXPECT_EQ(input().inputMeter->getValue(), 0.0f);
    editor->idle();
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 5);
    EXPECT_EQ(editor->getRimIndicator()->frameForValue(), 0);
    EXPECT_TRUE(editor->isHitLit());
    EXPECT_FALSE(editor->isRimLit());
    EXPECT_EQ(input().inputMeter->getValue(), 0.7f) << "the last value sent";
    EXPECT_EQ(input().clipLed.control->getValue(), 1.0f);
    EXPECT_EQ(input().gainKnob.control->getValue(), 0.25f);

    // A reset from the audio thread after the strike darkens the pad at the next idle.
    std::thread later([this] { editor->parameterChanged(16, 0.0f); });
    later.join();
    EXPECT_TRUE(editor->isHitLit());
    editor->idle();
    EXPECT_FALSE(editor->isHitLit());
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
}

TEST_F(Panel, MeterFallsByATenthPerRedrawAndTheClipLightFollowsItsFeed) {
    editor->parameterChanged(17, 0.7f);
    editor->idle();
    EXPECT_FLOAT_EQ(input().inputMeter->getShownValue(), 0.7f);
    editor->parameterChanged(17, 0.0f);
    // Each idle takes off 0.1 until the meter has caught up. The comparison has a tolerance
    // because rounding errors add up over the repeated subtractions.
    for (float expected : {0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}) {
        editor->idle();
        EXPECT_NEAR(input().inputMeter->getShownValue(), expected, 1e-5);
    }
    // One more idle would take 0.1 down to 0; the extra ones check that the meter stops there.
    for (int i = 0; i < 3; ++i) editor->idle();
    EXPECT_EQ(input().inputMeter->getLitSegments(), 0);

    const CPoint light(45, 90);
    frame()->redraw();
    const CColor dark = frame()->getPicture().getPixel(light.x, light.y);
    // 0.01 lights as well as 1.0: the light asks whether the value is above zero, not whether it
    // passes the middle.
    for (const auto& [value, lit] : {std::pair{1.0f, true}, std::pair{0.0f, false}, std::pair{0.01f, true}}) {
        SCOPED_TRACE(testing::Message() << "clip " << value);
        controller.set(18, value);
        editor->idle();
        EXPECT_EQ(frame()->getPicture().getPixel(light.x, light.y) != dark, lit);
    }
}

TEST_F(Panel, ClosedEditorTakesNoUpdatesAndOpensDark) {
    editor->parameterChanged(14, 1.0f);
    editor->parameterChanged(17, 1.0f);
    editor->close();
    editor->close();  // a second close changes nothing
    // Updates to a closed panel must be dropped on this thread and from another alike; the idle
    // after reopening would reveal any that had been stored.
    for (int index : {14, 15, 17, 18, 0, 8}) editor->parameterChanged(index, 0.9f);
    std::thread audio([this] { editor->parameterChanged(14, 1.0f); });
    audio.join();
    editor->idle();
    EXPECT_EQ(editor->getFrame(), nullptr);
    ASSERT_TRUE(editor->openOffscreen());
    editor->idle();
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
    EXPECT_FALSE(editor->isHitLit());
    EXPECT_EQ(input().inputMeter->getLitSegments(), 0);
    EXPECT_EQ(input().clipLed.control->getValue(), 0.0f);
    // Parameter 8 was sent to the editor as 0.9, about note 114, but the controller still holds
    // 38, and opening reads the controller.
    EXPECT_STREQ(hit().noteField.control->getText(), "38") << "the controller's value";
}

TEST_F(Panel, IndicesOutsideThePanelChangeNothing) {
    // Redrawn first so that nothing is left to draw; a dirty frame afterwards can then only come
    // from the updates below.
    frame()->redraw();
    for (int index : {-1, 20, 21, 23, 30, 31}) editor->parameterChanged(index, 1.0f);
    EXPECT_FALSE(frame()->isDirty());
    EXPECT_TRUE(controller.changes.empty());
}

}  // namespace
