// A test suite on a real X server: one private Xvfb for the suite (DISPLAY
// set to it), a connection with XTest for each test, and the host's side of
// input: windows, pointer moves and button presses.
#pragma once

// Include after the project's headers: Xlib's macros (None, Status, ...)
// would clash with their names.
#include "tests/common/private_x_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/common/x_screen.h"

#include <cstdlib>

namespace testsupport {

class OnPrivateXServer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new PrivateXServer;
        if (!server->displayName().empty()) setenv("DISPLAY", server->displayName().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    /// Skips the test without a server; a fatal failure without XTest. A
    /// fixture that adds to it returns when `connected()` is false.
    void SetUp() override {
        if (server->displayName().empty()) GTEST_SKIP() << "no X server could be started (Xvfb)";
        display = XOpenDisplay(server->displayName().c_str());
        ASSERT_NE(display, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server lacks XTest";
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    bool connected() const { return display && !IsSkipped() && !HasFatalFailure(); }

    Window makeWindow(unsigned width, unsigned height) { return mapHostWindow(display, width, height); }

    void moveTo(double x, double y) {
        XTestFakeMotionEvent(display, DefaultScreen(display), static_cast<int>(x), static_cast<int>(y), CurrentTime);
        XSync(display, False);
    }
    void button(bool down, unsigned which = Button1) {
        XTestFakeButtonEvent(display, which, down, CurrentTime);
        XSync(display, False);
    }
    void clickAt(double x, double y, unsigned which = Button1) {
        moveTo(x, y);
        button(true, which);
        button(false, which);
    }

    static inline PrivateXServer* server = nullptr;
    Display* display = nullptr;
};

}  // namespace testsupport
