// The frame windows' X connection under hostile conditions, each on a private
// Xvfb of its own: many frames on a server with few client slots, frames made
// and destroyed on two threads, a server that dies under open frames, screens
// that cannot show the panel, and one editor idled on two threads at once.
// The test plays the host with a connection and error handlers of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/vstgui/kit_test_support.h"
#include "vstgui/backends/x11/x11_connection.h"
#include "vstgui/kit_editor.h"

// Xlib last: its macros (None, Status, ...) would clash with the kit's names.
#include "tests/common/x_host_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace VSTGUI;
using testsupport::PrivateXServer;
using testsupport::XServerOptions;

namespace {

constexpr int kWidth = 64, kHeight = 40;
constexpr CColor kPanel{200, 60, 30, 255};

std::atomic<int>& hostErrors = testsupport::HostDisplay::errors();
std::atomic<int>& hostIOErrors = testsupport::HostDisplay::ioErrors();

/// The host: a server of its own, a connection to it with the host's own
/// error handlers, and windows of the panel's size to put frames in.
class Host : public testsupport::HostDisplay {
public:
    using HostDisplay::HostDisplay;
    Window makeWindow() { return HostDisplay::makeWindow(kWidth, kHeight); }
};

/// A frame like the editor's, with a solid panel, in parent.
CFrame* openFrame(Window parent, VSTGUIEditorInterface* editor) {
    auto* frame =
        new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), editor);
    CBitmap* panel = kit_test::makeSolid(kWidth, kHeight, kPanel);
    auto* background = new CView(CRect(0, 0, kWidth, kHeight));
    background->setBackground(panel);
    panel->forget();
    frame->addView(background);
    return frame;
}

#define SKIP_WITHOUT_SERVER(host) \
    if (!(host).ready()) GTEST_SKIP() << "no X server could be started (Xvfb)"

TEST(X11Connection, AHundredFramesOnAServerOfSixtyFourClientsLeaveItOpenToOthers) {
    Host host(XServerOptions{.maxClients = 64});
    SKIP_WITHOUT_SERVER(host);
    const Window parent = host.makeWindow();
    kit_test::RecordingEditor editor;
    std::vector<CFrame*> frames;
    for (int i = 0; i < 100; ++i) frames.push_back(openFrame(parent, &editor));
    int withWindow = 0;
    for (CFrame* frame : frames) {
        frame->idle();
        withWindow += frame->hasWindow();
    }
    EXPECT_EQ(withWindow, 100) << "every frame has its window";
    EXPECT_EQ(host.childrenOf(parent), 100u);
    Display* another = XOpenDisplay(host.xServer().displayName().c_str());
    EXPECT_NE(another, nullptr) << "another application can still connect";
    if (another) XCloseDisplay(another);
    for (CFrame* frame : frames) frame->forget();
    EXPECT_EQ(host.childrenOf(parent), 0u);
    EXPECT_TRUE(host.hostHandlersInPlace());
}

TEST(X11Connection, EventsReachTheFrameWhoseWindowTheyAreFor) {
    Host host;
    SKIP_WITHOUT_SERVER(host);
    const Window left = host.makeWindow(), right = host.makeWindow();
    kit_test::RecordingEditor editor;
    kit_test::RecordingListener leftListener, rightListener;
    CFrame* frames[2] = {openFrame(left, &editor), openFrame(right, &editor)};
    CBitmap* states = kit_test::makeStrip(15, 15, 2);
    auto* leftButton = new COnOffButton(CRect(0, 0, 15, 15), &leftListener, 1, states);
    auto* rightButton = new COnOffButton(CRect(0, 0, 15, 15), &rightListener, 2, states);
    states->forget();
    frames[0]->addView(leftButton);
    frames[1]->addView(rightButton);
    frames[0]->idle();
    frames[1]->idle();
    // The frame on the right is idled first: it must not take the left one's click.
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = host.display;
    press.xbutton.window = frames[0]->getPlatformWindow()->getNativeHandle();
    press.xbutton.button = Button1;
    press.xbutton.x = press.xbutton.y = 5;
    press.xbutton.same_screen = True;
    XSendEvent(host.display, press.xbutton.window, False, ButtonPressMask, &press);
    XEvent release = press;
    release.xbutton.type = ButtonRelease;
    XSendEvent(host.display, release.xbutton.window, False, ButtonReleaseMask, &release);
    XSync(host.display, False);
    frames[1]->idle();
    EXPECT_TRUE(rightListener.calls.empty());
    EXPECT_TRUE(leftListener.calls.empty()) << "handled only when its own frame is idled";
    frames[0]->idle();
    ASSERT_EQ(leftListener.calls.size(), 1u);
    EXPECT_EQ(leftButton->getValue(), 1.0f);
    EXPECT_EQ(rightButton->getValue(), 0.0f);
    frames[0]->forget();
    frames[1]->forget();
}

TEST(X11Connection, FramesMadeAndDestroyedOnTwoThreadsLeaveTheHostsHandlersInPlace) {
    Host host;
    SKIP_WITHOUT_SERVER(host);
    const Window parents[2] = {host.makeWindow(), host.makeWindow()};
    std::atomic<int> failures{0};
    auto cycle = [&](Window parent) {
        kit_test::RecordingEditor editor;
        for (int round = 0; round < 150; ++round) {
            CFrame* frame = openFrame(parent, &editor);
            if (!frame->hasWindow()) ++failures;
            frame->idle();
            frame->forget();
        }
    };
    std::thread first(cycle, parents[0]), second(cycle, parents[1]);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(host.hostHandlersInPlace()) << "the plug-in's handler was left in the host's place";
    EXPECT_EQ(host.hostErrorCountAfterABadRequest(), 1) << "the host's error reaches the host's handler";
    EXPECT_EQ(hostIOErrors, 0);
}

/// A lost server, noticed by Xlib's exit handler where it has one, and by a
/// look at the socket before any Xlib call where it has not.
class LostServer : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { x11::Connection::pretendNoExitHandler(!GetParam()); }
    void TearDown() override { x11::Connection::pretendNoExitHandler(false); }
};

TEST_P(LostServer, EndsTheFramesWindowsAndTheProcessLivesOn) {
    std::unique_ptr<Host> host;
    for (int attempt = 0; attempt < 10 && !(host && host->ready()); ++attempt)
        host = std::make_unique<Host>(XServerOptions{.display = testsupport::highDisplay(attempt)});
    SKIP_WITHOUT_SERVER(*host);
    const std::string name = host->xServer().displayName();
    const Window parent = host->makeWindow();
    kit_test::RecordingEditor editor;
    std::vector<CFrame*> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(openFrame(parent, &editor));
    for (CFrame* frame : frames) ASSERT_TRUE(frame->hasWindow());
    for (CFrame* frame : frames) frame->idle();

    host->xServer().stop(SIGKILL);
    for (int round = 0; round < 3; ++round) {
        for (CFrame* frame : frames) {
            frame->setDirty(true);  // something to show
            frame->idle();
        }
    }
    CFrame* late = openFrame(parent, &editor);
    EXPECT_FALSE(late->hasWindow()) << "no server, no window";
    late->forget();
    frames[1]->forget();
    frames[2]->forget();
    EXPECT_TRUE(host->hostHandlersInPlace());
    EXPECT_EQ(hostIOErrors, 0) << "the frames' connection kept its I/O error to itself";
    host.reset();

    // A server on the same display again, while one frame still holds the
    // lost connection: the next frame connects anew instead of reusing it.
    Host again(XServerOptions{.display = name});
    SKIP_WITHOUT_SERVER(again);
    CFrame* fresh = openFrame(again.makeWindow(), &editor);
    EXPECT_TRUE(fresh->hasWindow());
    fresh->idle();
    fresh->forget();
    frames[0]->forget();
}

INSTANTIATE_TEST_SUITE_P(X11Connection, LostServer, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithExitHandler" : "WithSocketCheck";
                         });

/// The window's pixels as the server shows them, each channel widened back to
/// eight bits by the visual's masks.
std::vector<CColor> shown(Display* display, Window window) {
    std::vector<CColor> pixels;
    XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) return pixels;
    auto widen = [](unsigned long value, unsigned long mask) {
        if (mask == 0) return uint8_t{0};
        const int shift = std::countr_zero(mask);
        const unsigned long top = mask >> shift;
        return static_cast<uint8_t>((((value & mask) >> shift) * 255 + top / 2) / top);
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            pixels.push_back(CColor{widen(value, image->red_mask), widen(value, image->green_mask),
                                    widen(value, image->blue_mask), 255});
        }
    XDestroyImage(image);
    return pixels;
}

struct ScreenCase {
    const char* name;
    const char* screen;
    std::vector<std::string> more;  // Xvfb arguments
    bool opens;
    int tolerance;  // per channel, from the visual's fewer bits
};

class ScreenDepth : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenDepth, FrameOpensOnlyWhereThePanelCanBeShown) {
    const ScreenCase& c = GetParam();
    Host host(XServerOptions{.screen = c.screen, .more = c.more});
    SKIP_WITHOUT_SERVER(host);
    const Window parent = host.makeWindow();
    kit_test::RecordingEditor editor;
    CFrame* frame = openFrame(parent, &editor);
    EXPECT_EQ(frame->hasWindow(), c.opens);
    if (frame->hasWindow()) {
        frame->idle();
        const std::vector<CColor> pixels = shown(host.display, frame->getPlatformWindow()->getNativeHandle());
        ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
        int off = 0;
        for (const CColor& p : pixels)
            off += std::abs(p.red - kPanel.red) > c.tolerance || std::abs(p.green - kPanel.green) > c.tolerance ||
                   std::abs(p.blue - kPanel.blue) > c.tolerance;
        EXPECT_EQ(off, 0) << "the window shows the panel's colour";
    } else {
        EXPECT_EQ(host.childrenOf(parent), 0u) << "nothing left behind";
    }
    frame->forget();
    EXPECT_TRUE(host.hostHandlersInPlace());
    EXPECT_EQ(hostErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(X11Connection, ScreenDepth,
                         testing::Values(ScreenCase{"depth8", "320x200x8", {}, false, 0},
                                         ScreenCase{"depth16", "320x200x16", {}, true, 4},
                                         ScreenCase{"depth24", "320x200x24", {}, true, 0},
                                         // The host's window on a DirectColor visual: the frame's
                                         // window takes a TrueColor one of the screen.
                                         ScreenCase{"directColourParent", "320x200x24", {"-cc", "5"}, true, 0}),
                         [](const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

/// A view that wants drawing at every idle, as a falling meter does.
class RestlessView : public CView {
public:
    using CView::CView;
    void draw(CDrawContext* context) override {
        context->setFillColor(kit_test::frameColour(++draws % 5));
        context->fillRect(getViewSize());
        context->drawString("idle", getViewSize());
    }
    bool isDirty() const override { return true; }
    int draws = 0;  // the idle thread's only
};

/// The kit's editor base over a frame with a restless view.
class RestlessEditor : public KitEditor {
public:
    RestlessEditor() : KitEditor(kWidth, kHeight) {}
    void beginEdit(int32_t) override {}
    void endEdit(int32_t) override {}
    bool open(void* parent) override {
        frame = openFrame(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), this);
        if (!frame->hasWindow()) {
            frame->forget();
            frame = nullptr;
            return false;
        }
        view = new RestlessView(CRect(4, 4, kWidth - 4, kHeight - 4));
        frame->addView(view);
        setOpen(true);
        return true;
    }
    void close() override {
        KitEditor::close();
        if (frame) frame->forget();
        frame = nullptr;
    }
    RestlessView* view = nullptr;
};

TEST(X11Connection, OneEditorIdledOnTwoThreadsAtOnceDrawsOnOneAtATime) {
    Host host;
    SKIP_WITHOUT_SERVER(host);
    const Window parent = host.makeWindow();
    RestlessEditor editor;
    ASSERT_TRUE(editor.open(reinterpret_cast<void*>(static_cast<uintptr_t>(parent))));
    std::atomic<bool> go{false};
    auto idler = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 400; ++i) editor.idle();
    };
    std::thread first(idler), second(idler);
    go = true;
    first.join();
    second.join();
    EXPECT_GT(editor.view->draws, 0);
    editor.idle();
    const std::vector<CColor> pixels = shown(host.display, editor.getFrame()->getPlatformWindow()->getNativeHandle());
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            differing += pixels[static_cast<size_t>(y * kWidth + x)] != editor.getFrame()->getPicture().getPixel(x, y);
    EXPECT_EQ(differing, 0) << "the window shows the last pass's picture whole";
    EXPECT_EQ(host.childrenOf(parent), 1u);
    editor.close();
    EXPECT_EQ(host.childrenOf(parent), 0u);
    EXPECT_TRUE(host.hostHandlersInPlace());
    EXPECT_EQ(hostErrors, 0);
}

}  // namespace
