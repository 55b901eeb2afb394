// The frame's window on a real X server: a private Xvfb started by the test.
// The test plays the host: it makes the parent window, passes its id to the
// frame, calls idle and sends real input through XTest.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/common/x_screen.h"
#include "tests/common/x_server_test.h"
#include "tests/vstgui/kit_test_support.h"

using namespace VSTGUI;

namespace {

constexpr int kWidth = 120, kHeight = 60;
constexpr CColor kPanel{42, 42, 42, 255};
constexpr CRect kButtonRect(10, 10, 25, 25), kKnobRect(40, 10, 74, 44), kFieldRect(80, 20, 110, 33);

class X11Window : public testsupport::OnPrivateXServer {
protected:
    void SetUp() override {
        OnPrivateXServer::SetUp();
        if (!connected()) return;
        parent = makeWindow(kWidth, kHeight);
    }
    void TearDown() override {
        if (display) XDestroyWindow(display, parent);
        OnPrivateXServer::TearDown();
    }

    /// A frame like the editor's, as a child of the parent window.
    CFrame* openFrame() {
        auto* frame = new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(parent), &editor);
        CBitmap* panel = kit_test::makeSolid(kWidth, kHeight, kPanel);
        auto* background = new CView(CRect(0, 0, kWidth, kHeight));
        background->setBackground(panel);
        panel->forget();
        frame->addView(background);
        CBitmap* states = kit_test::makeStrip(15, 15, 2);
        button = new COnOffButton(kButtonRect, &listener, 1, states);
        states->forget();
        frame->addView(button);
        CBitmap* strip = kit_test::makeStrip(34, 34, 5);
        knob = new CAnimKnob(kKnobRect, &listener, 2, 5, 34, strip);
        strip->forget();
        frame->addView(knob);
        field = new CTextEdit(kFieldRect, &listener, 3, "39");
        frame->addView(field);
        return frame;
    }

    std::vector<Window> childrenOfParent() const {
        Window root, ignored, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, parent, &root, &ignored, &children, &count);
        std::vector<Window> result(children, children + count);
        if (children) XFree(children);
        return result;
    }

    void click(const CPoint& where) { clickAt(where.x, where.y); }
    void wheelUp(const CPoint& where) { clickAt(where.x, where.y, Button4); }
    void press(KeySym symbol) { testsupport::pressKey(display, symbol); }

    /// The parent window's pixels as the server shows them, saved as a PNG.
    std::vector<CColor> screenshot(const std::string& file) const {
        return testsupport::screenshot(display, parent, kWidth, kHeight, std::string(KIT_ARTEFACT_DIR) + "/" + file);
    }

    Window parent = 0;
    kit_test::RecordingEditor editor;
    kit_test::RecordingListener listener;
    COnOffButton* button = nullptr;
    CAnimKnob* knob = nullptr;
    CTextEdit* field = nullptr;
};

TEST_F(X11Window, FrameIsAChildOfTheHostWindowTakesClicksAndShowsItsPicture) {
    CFrame* frame = openFrame();
    ASSERT_TRUE(frame->hasWindow());
    const std::vector<Window> children = childrenOfParent();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], frame->getPlatformWindow()->getNativeHandle());

    frame->idle();
    click(kButtonRect.getCenter());
    frame->idle();
    EXPECT_EQ(button->getValue(), 1.0f);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].tag, 1);
    EXPECT_EQ(editor.gestures, (std::vector<std::string>{"begin 1", "end 1"}));

    wheelUp(kKnobRect.getCenter());
    frame->idle();
    EXPECT_NEAR(knob->getValue(), 0.1f, 1e-6) << "one notch";

    const std::vector<CColor> shown = screenshot("x11_frame_screenshot.png");
    ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth * kHeight));
    const COffscreenContext& picture = frame->getPicture();
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            differing += shown[static_cast<size_t>(y * kWidth + x)] != picture.getPixel(x, y);
    EXPECT_EQ(differing, 0) << "the window shows the frame's picture";
    EXPECT_EQ(shown[12 * kWidth + 12], kit_test::frameColour(1)) << "the button shows its on state";
    EXPECT_EQ(shown[2 * kWidth + 2], kPanel);
    frame->forget();
    EXPECT_TRUE(childrenOfParent().empty()) << "the frame's window goes with it";
}

TEST_F(X11Window, TextFieldTakesTheKeyboardWhenClicked) {
    CFrame* frame = openFrame();
    frame->idle();
    click(kFieldRect.getCenter());
    frame->idle();
    ASSERT_TRUE(field->isEditingText());
    press(XK_4);
    press(XK_2);
    press(XK_Return);
    frame->idle();
    EXPECT_FALSE(field->isEditingText());
    EXPECT_STREQ(field->getText(), "42");
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].tag, 3);
    frame->forget();
}

TEST_F(X11Window, HundredFramesOpenedAndClosedLeaveNoWindowsOrObjects) {
    defaultFont();  // made once, lives for the whole process
    const int32_t before = CReferenceCounter::liveObjects();
    for (int round = 0; round < 100; ++round) {
        CFrame* frame = openFrame();
        frame->idle();
        frame->forget();
    }
    EXPECT_TRUE(childrenOfParent().empty());
    EXPECT_EQ(CReferenceCounter::liveObjects(), before);
}

}  // namespace
