// The panel's lifetime when the host does the unexpected: opening twice,
// destroying the plug-in with the panel up, closing in the middle of a drag,
// a text edit or a wheel gesture; and the panel opened and closed a hundred
// times while another thread processes strikes.
#include <gtest/gtest.h>


#include "tests/editor/panel_rig.h"
#include "tests/integration/trigger_signal.h"

using namespace VSTGUI;
using panel_test::Panel;
using panel_test::RecordingHost;

namespace {

TEST(PanelLifetime, CloseBeforeAnyOpenAndDestructionWhileOpenLeaveNothing) {
    defaultFont();
    const int32_t before = CReferenceCounter::liveObjects();
    {
        VstTriggerPlugin plugin(&RecordingHost::callback, std::string());
        AGainEditor* editor = plugin.getGainEditor();
        editor->close();
        EXPECT_FALSE(editor->isOpen());
        EXPECT_EQ(editor->getFrame(), nullptr);
        vst::ERect* rect = nullptr;
        ASSERT_TRUE(editor->getRect(&rect));
        EXPECT_EQ(rect->right, 524);
        ASSERT_TRUE(editor->openOffscreen());
        EXPECT_TRUE(editor->isOpen());
    }  // the plug-in goes with its panel up
    EXPECT_EQ(CReferenceCounter::liveObjects(), before);
}

TEST_F(Panel, OpenWhileOpenReplacesThePanel) {
    defaultFont();
    const int32_t before = CReferenceCounter::liveObjects();
    editor->setParameter(14, 1.0f);
    ASSERT_TRUE(editor->openOffscreen());
    EXPECT_FALSE(editor->isHitLit()) << "a panel built afresh";
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
    EXPECT_EQ(frame()->getNbViews(), AGainEditor::kViewCount);
    EXPECT_EQ(CReferenceCounter::liveObjects(), before) << "the old panel is gone";
    EXPECT_FALSE(editor->open(nullptr)) << "no window to open in";
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(Panel, ClosingInTheMiddleOfADragEndsItsGesture) {
    CAnimKnob* knob = hit().curveKnob.control;
    CPoint where = knob->getViewSize().getCenter();
    where.offset(0, -10);
    frame()->onMouseDown(where, kLButton);
    EXPECT_EQ(host.beginEdits(), (std::vector<int>{7}));
    editor->close();
    EXPECT_EQ(host.endEdits(), (std::vector<int>{7}));
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(Panel, ClosingInTheMiddleOfATextEditDropsTheEdit) {
    click(hit().noteField.control);
    VstKeyCode four{'4', 0, 0};
    frame()->onKeyDown(four);
    editor->close();
    EXPECT_TRUE(host.automations().empty());
    EXPECT_EQ(host.endEdits(), (std::vector<int>{8}));
    EXPECT_EQ(plugin->getEngine().settings.hitNote, 38);
}

TEST_F(Panel, HostClosingFromItsOwnCallbackDuringAGestureIsDeferred) {
    // A host that closes the editor when it hears a gesture begin: the wheel
    // notch and the click go on with their views alive, and the panel goes
    // when the event has returned.
    for (const bool useWheel : {true, false}) {
        SCOPED_TRACE(useWheel ? "wheel" : "click");
        ASSERT_TRUE(editor->openOffscreen());
        host.clear();
        host.onBeginEdit = [this] { editor->close(); };
        if (useWheel)
            wheel(hit().maxVelocitySlider.control, -1);
        else
            click(input().phaseButton.control);
        host.onBeginEdit = nullptr;
        EXPECT_FALSE(editor->isOpen());
        EXPECT_EQ(host.beginEdits().size(), 1u);
        EXPECT_EQ(host.endEdits(), host.beginEdits());
        EXPECT_TRUE(host.automations().empty()) << "a closed panel changes nothing more";
        EXPECT_NE(editor->getFrame(), nullptr) << "still inside the event";
        editor->idle();
        EXPECT_EQ(editor->getFrame(), nullptr);
    }
}

TEST_F(Panel, HostIdlingFromItsOwnCallbackRedrawsWithoutNestedEvents) {
    int idles = 0;
    host.onBeginEdit = [this, &idles] {
        EXPECT_TRUE(frame()->isDispatching());
        editor->idle();
        ++idles;
    };
    click(input().phaseButton.control);
    host.onBeginEdit = nullptr;
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(host.automations(), (std::vector<panel_test::Automation>{{2, 1.0f}}));
    EXPECT_EQ(host.endEdits(), (std::vector<int>{2}));
}

/// The robustness run: an audio thread plays strikes over and over while the
/// user-interface thread opens the panel, automates parameters, idles and
/// closes it, a hundred times.
TEST(PanelRobustness, HundredOpenCloseCyclesWhileAnotherThreadProcessesStrikes) {
    defaultFont();
    RecordingHost host;
    RecordingHost::current = &host;
    {
        VstTriggerPlugin plugin(&RecordingHost::callback, std::string());
        plugin.setParameter(20, 1.0f);  // no defaults file
        plugin.resume();
        AGainEditor* editor = plugin.getGainEditor();
        const int32_t before = CReferenceCounter::liveObjects();

        const triggersignal::Recorder recording = triggersignal::render(
            triggersignal::Shape{.sampleRate = 48000.0}, triggersignal::mixedStrikes(12, 5), 3, 700.0, 60.0, 100.0);
        panel_test::LoopingAudio audio(plugin, recording.samples());

        for (int cycle = 0; cycle < 100; ++cycle) {
            ASSERT_TRUE(editor->openOffscreen());
            for (int step = 0; step < 5; ++step) {
                plugin.setParameter(7, static_cast<float>((cycle + step) % 10) / 10.0f);
                plugin.setParameter(3, static_cast<float>(step % 2));
                plugin.setParameter(8, 38.0f / 127.0f);
                editor->idle();
            }
            editor->close();
            // Some audio between the cycles, so that closed and open alternate under it.
            audio.waitBlocks(2);
        }
        audio.stop();
        EXPECT_EQ(CReferenceCounter::liveObjects(), before) << "every panel released";
        EXPECT_GT(audio.blocks(), 200);
        ASSERT_TRUE(editor->openOffscreen());
        EXPECT_EQ(editor->getHitSection()->curveKnob.control->getValue(), plugin.getParameter(7));
        EXPECT_STREQ(editor->getHitSection()->noteField.control->getText(), "38");
        editor->close();
    }
    RecordingHost::current = nullptr;
}

}  // namespace
