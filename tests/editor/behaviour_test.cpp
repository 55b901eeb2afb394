// The panel played through the editor's entry points and synthetic events:
// what reaches the plug-in and the host, and what the controls show.
#include <gtest/gtest.h>

#include <thread>

#include "tests/editor/panel_rig.h"
#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;
using panel_test::Automation;
using panel_test::Panel;

namespace {

const std::vector<Automation> kCalibrationStart = {{29, 0.0f},  {24, 0.0f}, {25, 0.0f}, {28, 0.0f},
                                                   {27, 0.02f}, {0, 1.0f},  {23, 1.0f}};

std::vector<Automation> joined(std::initializer_list<std::vector<Automation>> parts) {
    std::vector<Automation> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Panel, EveryControlReachesItsParameterAsAnAutomation) {
    startProcessing();
    struct Row {
        const char* what;
        CControl* control;
        float value;
        int index;
    };
    // The controls whose value is handed on unchanged.
    const Row rows[] = {
        {"phase", input().phaseButton.control, 1.0f, 2},
        {"swap", input().swapButton.control, 1.0f, 3},
        {"save", editor->getSaveButton(), 1.0f, 19},
        {"hit power", hit().powerButton.control, 0.0f, 4},
        {"hit min", hit().minVelocitySlider.control, 0.25f, 5},
        {"hit max", hit().maxVelocitySlider.control, 0.75f, 6},
        {"hit curve", hit().curveKnob.control, 0.3f, 7},
        {"ss power", sideStick().powerButton.control, 0.0f, 9},
        {"ss min", sideStick().minVelocitySlider.control, 0.25f, 10},
        {"ss max", sideStick().maxVelocitySlider.control, 0.75f, 11},
        {"ss curve", sideStick().curveKnob.control, 0.6f, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host.clear();
        row.control->setValue(row.value);
        editor->valueChanged(row.control);
        EXPECT_EQ(host.automations(), (std::vector<Automation>{{row.index, row.value}}));
        EXPECT_FLOAT_EQ(plugin->getParameter(row.index),
                        row.index == 5 || row.index == 6 || row.index == 10 || row.index == 11
                            ? static_cast<float>(static_cast<int>(126 * row.value + 1.5f) - 1) / 126.0f
                            : row.value);
    }
    // Rows with rules of their own: gain, calibrate, reset, notes; and the
    // controls that stand for no parameter.
    host.clear();
    input().gainKnob.control->setValue(0.5f);
    editor->valueChanged(input().gainKnob.control);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, 0.5f}, {1, 0.0f}}));
    for (CControl* none :
         {static_cast<CControl*>(input().clipLed.control), static_cast<CControl*>(input().channelIndicator),
          static_cast<CControl*>(editor->getHitIndicator()), static_cast<CControl*>(editor->getRimIndicator())}) {
        host.clear();
        editor->valueChanged(none);
        EXPECT_TRUE(host.automations().empty());
    }
}

TEST_F(Panel, ClickingThePhaseButtonInvertsTheInput) {
    click(input().phaseButton.control);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{2, 1.0f}}));
    EXPECT_EQ(plugin->getParameter(2), 1.0f);
    EXPECT_TRUE(plugin->getEngine().settings.phaseInvert);
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{2}));
    EXPECT_EQ(host.endEdits(), (std::vector<int>{2}));
}

TEST_F(Panel, CalibrateButtonAndGainKnobAreCoupled) {
    // Program 0 left calibration on: switch it off by hand first.
    click(editor->getAutoInputButton());
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{1, 0.0f}}));
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f);

    host.clear();
    click(editor->getAutoInputButton());
    EXPECT_EQ(host.automations(), joined({{{0, 1.0f}}, kCalibrationStart, {{1, 1.0f}}}));
    EXPECT_EQ(input().gainKnob.control->getValue(), 1.0f);
    EXPECT_TRUE(editor->isAutoInputArmed());

    // The first turn of the gain knob leaves calibration running, the second ends it.
    // One wheel notch is a tenth of the knob's range.
    const float first = 1.0f - 0.1f, second = first - 0.1f, third = second + 0.1f;
    host.clear();
    wheel(input().gainKnob.control, -1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, first}}));
    EXPECT_FALSE(editor->isAutoInputArmed());
    host.clear();
    wheel(input().gainKnob.control, -1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, second}, {1, 0.0f}}));
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f) << "the light follows Auto Input";
    EXPECT_FALSE(plugin->getEngine().settings.autoInput);

    // With calibration off, every turn sends Auto Input 0.0 as well.
    host.clear();
    wheel(input().gainKnob.control, 1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, third}, {1, 0.0f}}));
}

TEST_F(Panel, AutoInputFromTheHostLightsTheButtonAndArmsOnce) {
    plugin->setParameter(1, 0.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f);
    EXPECT_TRUE(host.automations().empty()) << "switching off calls nothing";
    plugin->setParameter(1, 1.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f);
    EXPECT_TRUE(editor->isAutoInputArmed());
    EXPECT_EQ(host.automations(), joined({kCalibrationStart, {{0, 1.0f}}})) << "the editor's full scale comes last";
    host.clear();
    plugin->setParameter(1, 1.0f);
    EXPECT_EQ(host.automations(), kCalibrationStart) << "the light already shows it: nothing more";
}

TEST_F(Panel, ResetSendsOneRequestAndSaveHandsItsValueOn) {
    startProcessing();
    click(editor->getResetButton());
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{22, 1.0f}}));
    EXPECT_EQ(editor->getResetButton()->getValue(), 1.0f);
    host.clear();
    click(editor->getResetButton());
    EXPECT_TRUE(host.automations().empty()) << "the lit button only goes dark";
    click(editor->getResetButton());
    editor->setParameter(22, 1.0f);
    EXPECT_EQ(editor->getResetButton()->getValue(), 0.0f) << "the return darkens it whatever it says";

    host.clear();
    click(editor->getSaveButton());
    click(editor->getSaveButton());
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{19, 1.0f}, {19, 0.0f}}));
    click(editor->getSaveButton());
    editor->setParameter(19, 1.0f);
    EXPECT_EQ(editor->getSaveButton()->getValue(), 0.0f);
}

TEST_F(Panel, TypedNoteTextIsANoteNumberOrIsRejected) {
    struct Case {
        const char* typed;
        int note;  // 0: rejected
    };
    for (const Case c : {Case{"40", 40}, Case{"  40", 40}, Case{"40abc", 40}, Case{"+40", 40}, Case{"0", 0},
                         Case{"128", 0}, Case{"-3", 0}, Case{"abc", 0}, Case{"", 0}, Case{"127", 127}, Case{"1", 1}}) {
        SCOPED_TRACE(testing::Message() << "typed \"" << c.typed << "\"");
        plugin->setParameter(8, 38.0f / 127.0f);
        host.clear();
        type(hit().noteField.control, c.typed);
        if (c.note) {
            const float expected = static_cast<float>(c.note / 127.0);
            EXPECT_EQ(host.automations(), (std::vector<Automation>{{8, expected}}));
            EXPECT_EQ(plugin->getParameter(8), expected);
            EXPECT_EQ(plugin->getEngine().settings.hitNote, c.note);
            EXPECT_EQ(hit().noteField.control->getText(), std::to_string(c.note));
        } else {
            EXPECT_TRUE(host.automations().empty());
            EXPECT_STREQ(hit().noteField.control->getText(), "38") << "the note in force again";
            EXPECT_EQ(plugin->getEngine().settings.hitNote, 38);
        }
        EXPECT_EQ(host.beginEdits().size(), 1u);
        EXPECT_EQ(host.beginEdits().front(), 8);
    }
}

TEST_F(Panel, KeysTheHostPassesOnReachTheFocusedField) {
    vst::VstKeyCode four{'4', 0, 0};
    EXPECT_FALSE(editor->onKeyDown(four)) << "no field has the focus";
    click(sideStick().noteField.control);
    vst::VstKeyCode two{'2', 0, 0}, enter{0, VKEY_RETURN, 0};
    EXPECT_TRUE(editor->onKeyDown(four));
    EXPECT_TRUE(editor->onKeyDown(two));
    EXPECT_TRUE(editor->onKeyDown(enter));
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{13, static_cast<float>(42 / 127.0)}}));
}

TEST(NoteField, WheelStepsTheNoteByOneWithinItsRange) {
    struct Case {
        const char* text;
        float distance;
        const char* result;
        size_t calls;
    };
    const Case cases[] = {
        {"39", 1, "40", 1}, {"127", 1, "127", 1}, {"1", -1, "1", 1},  {"", 1, "1", 1},
        {"", -1, "1", 1},   {"abc", 1, "1", 1},   {"-5", 1, "1", 1},  {"12xy", 1, "13", 1},
        {"39", 4, "40", 1}, {"39", -3, "38", 1},  {"39", 0, "39", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" by " << c.distance);
        kit_test::RecordingListener listener;
        CTextEdit plain(CRect(0, 0, 25, 13), &listener, 7, c.text);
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
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{13, static_cast<float>(40 / 127.0)}}));
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{13}));
    EXPECT_EQ(host.endEdits(), (std::vector<int>{13}));
}

TEST_F(Panel, SliderPairRuleIsShownOnThePartner) {
    plugin->setParameter(6, 63.0f / 126.0f);  // maximum 64
    hit().minVelocitySlider.control->setValue(100.0f / 126.0f);
    editor->valueChanged(hit().minVelocitySlider.control);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{6, 100.0f / 126.0f}, {5, 100.0f / 126.0f}}));
    // Velocity 101 reads 102: the labels count 1 to 128 over the same travel.
    EXPECT_STREQ(hit().maxVelocityLabel->getText(), "102");
    EXPECT_FLOAT_EQ(hit().curveView->maxValue, 100.0f / 126.0f);
}

TEST_F(Panel, GesturesCarryTheParameterIndexOfTheirControl) {
    // A drag on the head-hit curve knob, a wheel notch on a slider, a click
    // on the clip light (no parameter).
    CAnimKnob* knob = hit().curveKnob.control;
    CPoint where = knob->getViewSize().getCenter();
    where.offset(-10, 10);
    frame()->onMouseDown(where, kLButton);
    where.offset(0, -20);
    frame()->onMouseMoved(where, kLButton);
    frame()->onMouseUp(where, kLButton);
    wheel(sideStick().maxVelocitySlider.control, -1);
    click(input().clipLed.control);
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{7, 11}));
    EXPECT_EQ(host.endEdits(), (std::vector<int>{7, 11}));
    EXPECT_FALSE(host.automations().empty());
    for (const Automation& a : host.automations()) EXPECT_TRUE(a.index == 7 || a.index == 11) << a;
    EXPECT_EQ(input().clipLed.control->getValue(), 1.0f) << "the clip light toggles its picture";
    editor->setParameter(18, 0.0f);
    EXPECT_EQ(input().clipLed.control->getValue(), 0.0f) << "and the feed sets it again";
    EXPECT_EQ(AGainEditor::parameterForTag(0x686974), -1) << "the drum head";
}

// ---- the stroke indicators, the meter and the clip light ---------------------

struct Step {
    int index;
    float value;
};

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
        editor->close();
        ASSERT_TRUE(editor->openOffscreen());
        for (const Step& step : c.steps) editor->setParameter(step.index, step.value);
        EXPECT_EQ(editor->getHitIndicator()->frameForValue(), c.headFrame);
        EXPECT_EQ(editor->getRimIndicator()->frameForValue(), c.rimFrame);
        EXPECT_EQ(editor->isHitLit(), c.hitLit);
        EXPECT_EQ(editor->isRimLit(), c.rimLit);
    }
}

TEST_F(Panel, AStrokeIsDrawnBeforeItsUpdateReturnsAndGoesDarkAtTheNextIdle) {
    const CPoint head(404, 146);
    frame()->redraw();
    const CColor dark = frame()->getPicture().getPixel(404, 146);
    editor->setParameter(14, 1.0f);
    const CColor lit = frame()->getPicture().getPixel(head.x, head.y);
    EXPECT_NE(lit, dark) << "drawn without an idle";
    editor->setParameter(16, 0.0f);
    EXPECT_EQ(frame()->getPicture().getPixel(head.x, head.y), lit) << "darkness waits for the idle";
    editor->idle();
    EXPECT_EQ(frame()->getPicture().getPixel(head.x, head.y), dark);
}

TEST_F(Panel, UpdatesFromTheAudioThreadAreShownAtTheNextIdleInTheirOrder) {
    std::thread audio([this] {
        editor->setParameter(15, 0.5f);
        editor->setParameter(14, 1.0f);  // a note of both kinds: the head wins
        editor->setParameter(17, 0.3f);
        editor->setParameter(17, 0.7f);
        editor->setParameter(18, 1.0f);
        editor->setParameter(0, 0.25f);
        editor->setParameter(22, 0.0f);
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
    std::thread later([this] { editor->setParameter(16, 0.0f); });
    later.join();
    EXPECT_TRUE(editor->isHitLit());
    editor->idle();
    EXPECT_FALSE(editor->isHitLit());
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
}

TEST_F(Panel, MeterFallsByATenthPerRedrawAndTheClipLightFollowsItsFeed) {
    editor->setParameter(17, 0.7f);
    editor->idle();
    EXPECT_FLOAT_EQ(input().inputMeter->getShownValue(), 0.7f);
    editor->setParameter(17, 0.0f);
    for (float expected : {0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}) {
        editor->idle();
        EXPECT_NEAR(input().inputMeter->getShownValue(), expected, 1e-5);
    }
    for (int i = 0; i < 3; ++i) editor->idle();
    EXPECT_EQ(input().inputMeter->getLitSegments(), 0);

    const CPoint light(45, 90);
    frame()->redraw();
    const CColor dark = frame()->getPicture().getPixel(light.x, light.y);
    for (const auto& [value, lit] : {std::pair{1.0f, true}, std::pair{0.0f, false}, std::pair{0.01f, true}}) {
        SCOPED_TRACE(testing::Message() << "clip " << value);
        plugin->setParameter(18, value);
        editor->idle();
        EXPECT_EQ(frame()->getPicture().getPixel(light.x, light.y) != dark, lit);
    }
}

TEST_F(Panel, ClosedEditorTakesNoUpdatesAndOpensDark) {
    editor->setParameter(14, 1.0f);
    editor->setParameter(17, 1.0f);
    editor->close();
    editor->close();  // a second close changes nothing
    for (int index : {14, 15, 17, 18, 0, 8}) editor->setParameter(index, 0.9f);
    std::thread audio([this] { editor->setParameter(14, 1.0f); });
    audio.join();
    editor->idle();
    EXPECT_EQ(editor->getFrame(), nullptr);
    ASSERT_TRUE(editor->openOffscreen());
    editor->idle();
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
    EXPECT_FALSE(editor->isHitLit());
    EXPECT_EQ(input().inputMeter->getLitSegments(), 0);
    EXPECT_EQ(input().clipLed.control->getValue(), 0.0f);
    EXPECT_STREQ(hit().noteField.control->getText(), "38") << "the plug-in's own value";
}

TEST_F(Panel, IndicesOutsideThePanelChangeNothing) {
    frame()->redraw();
    for (int index : {-1, 20, 21, 23, 30, 31}) editor->setParameter(index, 1.0f);
    EXPECT_FALSE(frame()->isDirty());
    EXPECT_TRUE(host.automations().empty());
}

}  // namespace
