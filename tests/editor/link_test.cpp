// The editor in the plug-in: the panel, opened off screen, over the plug-in's
// editor link. What the user's changes become for the host and the engine,
// the calibrate and gain coupling, the host's editor calls, and values the
// panel catches up with that must change nothing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/editor/plugin_panel_rig.h"
#include "tests/integration/trigger_signal.h"

using namespace VSTGUI;
using panel_test::Automation;
using panel_test::PluginPanel;

namespace {

const std::vector<Automation> kCalibrationStart = {{29, 0.0f},  {24, 0.0f}, {25, 0.0f}, {28, 0.0f},
                                                   {27, 0.02f}, {0, 1.0f},  {23, 1.0f}};

std::vector<Automation> joined(std::initializer_list<std::vector<Automation>> parts) {
    std::vector<Automation> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(PluginPanel, EveryControlReachesItsParameterAsAnAutomation) {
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
}

TEST_F(PluginPanel, ClickingThePhaseButtonInvertsTheInput) {
    click(input().phaseButton.control);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{2, 1.0f}}));
    EXPECT_EQ(plugin->getParameter(2), 1.0f);
    EXPECT_TRUE(plugin->getEngine().settings.phaseInvert);
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{2}));
    EXPECT_EQ(host.endEdits(), (std::vector<int>{2}));
}

TEST_F(PluginPanel, CalibrateButtonAndGainKnobAreCoupled) {
    // Program 0 left calibration on: switch it off by hand first.
    click(editor->getAutoInputButton());
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{1, 0.0f}}));
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f);

    host.clear();
    click(editor->getAutoInputButton());
    EXPECT_EQ(host.automations(), joined({{{0, 1.0f}}, kCalibrationStart, {{1, 1.0f}}}));
    EXPECT_EQ(input().gainKnob.control->getValue(), 1.0f);
    EXPECT_TRUE(link->isAutoInputArmed());

    // The first turn of the gain knob leaves calibration running, the second ends it.
    // One wheel notch is a tenth of the knob's range.
    const float first = 1.0f - 0.1f, second = first - 0.1f, third = second + 0.1f;
    host.clear();
    wheel(input().gainKnob.control, -1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, first}}));
    EXPECT_FALSE(link->isAutoInputArmed());
    host.clear();
    wheel(input().gainKnob.control, -1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, second}, {1, 0.0f}}));
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f) << "the light follows Auto Input";
    EXPECT_FALSE(plugin->getEngine().settings.autoInput);

    // With calibration off, every turn sends Auto Input 0.0 as well.
    host.clear();
    wheel(input().gainKnob.control, 1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, third}, {1, 0.0f}}));

    // Armed survives close and open.
    click(editor->getAutoInputButton());
    editor->close();
    ASSERT_TRUE(editor->openOffscreen());
    EXPECT_TRUE(link->isAutoInputArmed());
}

TEST_F(PluginPanel, AutoInputFromTheHostLightsTheButtonAndNothingMore) {
    plugin->setParameter(1, 0.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 0.0f);
    EXPECT_TRUE(host.automations().empty()) << "switching off calls nothing";
    plugin->setParameter(1, 1.0f);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f);
    EXPECT_EQ(host.automations(), kCalibrationStart) << "the plug-in's own start sequence only";
    EXPECT_FALSE(link->isAutoInputArmed()) << "only the user's click arms";
    // So the first turn of the gain already ends the calibration the host started.
    host.clear();
    wheel(input().gainKnob.control, -1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{0, 1.0f - 0.1f}, {1, 0.0f}}));
}

TEST_F(PluginPanel, CatchingUpWithAutoInputKeepsTheLearnedGain) {
    // The host switches "Auto Input" on from its audio thread while the panel
    // is not idled (hidden, or its thread busy); the calibration learns a
    // gain before the next idle. That idle only shows what happened.
    plugin->setParameter(20, 1.0f);  // no defaults file
    plugin->setParameter(1, 0.0f);
    editor->idle();
    plugin->resume();
    const triggersignal::Recorder recording = triggersignal::render(
        triggersignal::Shape{.sampleRate = 48000.0}, triggersignal::mixedStrikes(10, 3), 5, 700.0, 250.0, 300.0);
    float learned = 1.0f;
    std::thread audio([&] {
        plugin->setParameter(1, 1.0f);
        std::vector<float> silent(128), left(128), right(128);
        float* outputs[] = {left.data(), right.data()};
        const std::vector<float>& signal = recording.samples();
        for (std::size_t at = 0; at + 128 <= signal.size() && plugin->getParameter(0) == 1.0f; at += 128) {
            float* inputs[] = {const_cast<float*>(signal.data() + at), silent.data()};
            plugin->processReplacing(inputs, outputs, 128);
        }
        learned = plugin->getParameter(0);
    });
    audio.join();
    ASSERT_LT(learned, 1.0f) << "the calibration learned a gain";
    host.clear();
    editor->idle();
    EXPECT_EQ(plugin->getParameter(0), learned);
    EXPECT_EQ(input().gainKnob.control->getValue(), learned);
    EXPECT_EQ(editor->getAutoInputButton()->getValue(), 1.0f);
    EXPECT_TRUE(plugin->getEngine().settings.autoInput);
    EXPECT_TRUE(host.automations().empty()) << "nothing recorded as automation";
}

TEST_F(PluginPanel, TypedNoteReachesTheEngine) {
    type(hit().noteField.control, "40");
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{8, static_cast<float>(40 / 127.0)}}));
    EXPECT_EQ(plugin->getEngine().settings.hitNote, 40);
    type(hit().noteField.control, "128");
    EXPECT_EQ(plugin->getEngine().settings.hitNote, 40);
    EXPECT_STREQ(hit().noteField.control->getText(), "40") << "the plug-in's note again";
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{8, 8}));
}

TEST_F(PluginPanel, SliderPairRuleIsShownOnThePartner) {
    plugin->setParameter(6, 63.0f / 126.0f);  // maximum 64
    hit().minVelocitySlider.control->setValue(100.0f / 126.0f);
    editor->valueChanged(hit().minVelocitySlider.control);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{6, 100.0f / 126.0f}, {5, 100.0f / 126.0f}}));
    // Velocity 101 reads 102: the labels count 1 to 128 over the same travel.
    EXPECT_STREQ(hit().maxVelocityLabel->getText(), "102");
    EXPECT_FLOAT_EQ(hit().curveView->maxValue, 100.0f / 126.0f);
    // The side-stick pair moves its partner without telling the host; the panel shows it.
    plugin->setParameter(11, 20.0f / 126.0f);
    plugin->setParameter(10, 50.0f / 126.0f);
    EXPECT_STREQ(sideStick().maxVelocityLabel->getText(), "51");
}

TEST_F(PluginPanel, TheHostsEditorCallsReachThePanel) {
    auto dispatch = [this](vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt) {
        return plugin->dispatcher(opcode, index, value, ptr, opt);
    };
    vst::ERect* rect = nullptr;
    ASSERT_EQ(dispatch(vst::effEditGetRect, 0, 0, &rect, 0.0f), 1);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 269);
    EXPECT_EQ(rect->right, 524);

    // Keys: the host's key codes become the kit's, for the focused field.
    EXPECT_EQ(dispatch(vst::effEditKeyDown, '4', 0, nullptr, 0.0f), 0) << "no field has the focus";
    click(sideStick().noteField.control);
    EXPECT_EQ(dispatch(vst::effEditKeyDown, '4', 0, nullptr, 0.0f), 1);
    EXPECT_EQ(dispatch(vst::effEditKeyDown, '2', 0, nullptr, 0.0f), 1);
    EXPECT_EQ(dispatch(vst::effEditKeyDown, 0, VKEY_RETURN, nullptr, 0.0f), 1);
    EXPECT_EQ(host.automations(), (std::vector<Automation>{{13, static_cast<float>(42 / 127.0)}}));
    EXPECT_EQ(plugin->getEngine().settings.ssNote, 42);

    // The knob mode is the process's, read by every knob.
    EXPECT_EQ(dispatch(vst::effSetEditKnobMode, 0, kLinearMode, nullptr, 0.0f), 1);
    EXPECT_EQ(editor->getKnobMode(), kLinearMode);
    dispatch(vst::effSetEditKnobMode, 0, kCircularMode, nullptr, 0.0f);

    // Idle takes what other threads posted; close closes; open without a window fails.
    std::thread audio([this] { plugin->setParameter(18, 1.0f); });
    audio.join();
    dispatch(vst::effEditIdle, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(input().clipLed.control->getValue(), 1.0f);
    dispatch(vst::effEditClose, 0, 0, nullptr, 0.0f);
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(editor->getFrame(), nullptr);
    EXPECT_EQ(dispatch(vst::effEditOpen, 0, 0, nullptr, 0.0f), 0);
}

}  // namespace
