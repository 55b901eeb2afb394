// The panel's lifetime when the host does the unexpected: opening twice,
// destroying the editor with the panel up, closing in the middle of a drag,
// a text edit or a wheel gesture; and the panel opened and closed a hundred
// times while another thread feeds it as the engine does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/editor/panel_rig.h"

using namespace VSTGUI;
using panel_test::FakeController;
using panel_test::Panel;

namespace {

TEST(PanelLifetime, CloseBeforeAnyOpenAndDestructionWhileOpenLeaveNothing) {
    defaultFont();
    const int32_t before = CReferenceCounter::liveObjects();
    {
        FakeController controller;
        TriggerEditor editor(controller);
        editor.close();
        EXPECT_FALSE(editor.isOpen());
        EXPECT_EQ(editor.getFrame(), nullptr);
        EXPECT_EQ(editor.getSize().right, 524);
        ASSERT_TRUE(editor.openOffscreen());
        EXPECT_TRUE(editor.isOpen());
    }  // the editor goes with its panel up
    EXPECT_EQ(CReferenceCounter::liveObjects(), before);
}

TEST_F(Panel, OpenWhileOpenReplacesThePanel) {
    defaultFont();
    const int32_t before = CReferenceCounter::liveObjects();
    editor->parameterChanged(14, 1.0f);
    ASSERT_TRUE(editor->openOffscreen());
    EXPECT_FALSE(editor->isHitLit()) << "a panel built afresh";
    EXPECT_EQ(editor->getHitIndicator()->frameForValue(), 0);
    EXPECT_EQ(frame()->getNbViews(), TriggerEditor::kViewCount);
    EXPECT_EQ(CReferenceCounter::liveObjects(), before) << "the old panel is gone";
    EXPECT_FALSE(editor->open(nullptr)) << "no window to open in";
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(Panel, ClosingInTheMiddleOfADragEndsItsGesture) {
    CAnimKnob* knob = hit().curveKnob.control;
    CPoint where = knob->getViewSize().getCenter();
    where.offset(0, -10);
    frame()->onMouseDown(where, kLButton);
    EXPECT_EQ(controller.begun, (std::vector<int>{7}));
    editor->close();
    EXPECT_EQ(controller.ended, (std::vector<int>{7}));
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(Panel, ClosingInTheMiddleOfATextEditDropsTheEdit) {
    click(hit().noteField.control);
    VstKeyCode four{'4', 0, 0};
    frame()->onKeyDown(four);
    editor->close();
    EXPECT_TRUE(controller.changes.empty());
    EXPECT_EQ(controller.ended, (std::vector<int>{8}));
}

TEST_F(Panel, HostClosingFromItsOwnCallbackDuringAGestureIsDeferred) {
    // A host that closes the editor when it hears a gesture begin: the wheel
    // notch and the click go on with their views alive, and the panel goes
    // when the event has returned.
    for (const bool useWheel : {true, false}) {
        SCOPED_TRACE(useWheel ? "wheel" : "click");
        ASSERT_TRUE(editor->openOffscreen());
        controller.clear();
        controller.onBeginGesture = [this] { editor->close(); };
        if (useWheel)
            wheel(hit().maxVelocitySlider.control, -1);
        else
            click(input().phaseButton.control);
        controller.onBeginGesture = nullptr;
        EXPECT_FALSE(editor->isOpen());
        EXPECT_EQ(controller.begun.size(), 1u);
        EXPECT_EQ(controller.ended, controller.begun);
        EXPECT_TRUE(controller.changes.empty()) << "a closed panel changes nothing more";
        EXPECT_NE(editor->getFrame(), nullptr) << "still inside the event";
        editor->idle();
        EXPECT_EQ(editor->getFrame(), nullptr);
    }
}

TEST_F(Panel, HostIdlingFromItsOwnCallbackRedrawsWithoutNestedEvents) {
    int idles = 0;
    controller.onBeginGesture = [this, &idles] {
        EXPECT_TRUE(frame()->isDispatching());
        editor->idle();
        ++idles;
    };
    click(input().phaseButton.control);
    controller.onBeginGesture = nullptr;
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(controller.changes, (std::vector<panel_test::Change>{{2, 1.0f}}));
    EXPECT_EQ(controller.ended, (std::vector<int>{2}));
}

/// The robustness run: another thread feeds the panel as the engine does
/// while it processes strikes (stroke flashes, the meter, the clip light,
/// learned gains, the button returns), and the user-interface thread opens
/// the panel, shows values, idles and closes it, a hundred times.
TEST(PanelRobustness, HundredOpenCloseCyclesWhileAnotherThreadFeedsThePanel) {
    defaultFont();
    FakeController controller;
    TriggerEditor editor(controller);
    controller.editor = &editor;
    const int32_t before = CReferenceCounter::liveObjects();

    std::atomic<bool> stopping{false};
    std::atomic<long> fed{0};
    std::thread feed([&] {
        for (int step = 0; !stopping.load(std::memory_order_relaxed); ++step) {
            const float level = static_cast<float>(step % 128) / 127.0f;
            editor.parameterChanged(step % 3 == 0 ? 15 : 14, level);
            editor.parameterChanged(17, level);
            if (step % 5 == 0) editor.parameterChanged(16, 0.0f);
            if (step % 7 == 0) editor.parameterChanged(18, static_cast<float>(step % 2));
            if (step % 11 == 0) editor.parameterChanged(0, level);
            if (step % 13 == 0) editor.parameterChanged(step % 2 ? 19 : 22, 0.0f);
            fed.fetch_add(1, std::memory_order_relaxed);
        }
    });
    auto waitFed = [&fed](long count) {
        const long until = fed.load() + count;
        while (fed.load() < until) std::this_thread::yield();
    };

    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_TRUE(editor.openOffscreen());
        for (int step = 0; step < 5; ++step) {
            controller.set(7, static_cast<float>((cycle + step) % 10) / 10.0f);
            controller.set(3, static_cast<float>(step % 2));
            controller.set(8, 38.0f / 127.0f);
            editor.idle();
        }
        editor.close();
        // Some feed between the cycles, so that closed and open alternate under it.
        waitFed(2);
    }
    stopping = true;
    feed.join();
    EXPECT_EQ(CReferenceCounter::liveObjects(), before) << "every panel released";
    EXPECT_GT(fed.load(), 200);
    ASSERT_TRUE(editor.openOffscreen());
    EXPECT_EQ(editor.getHitSection()->curveKnob.control->getValue(), controller.values[7]);
    EXPECT_STREQ(editor.getHitSection()->noteField.control->getText(), "38");
    editor.close();
    controller.editor = nullptr;
}

}  // namespace
