// The host's side of a display in the window tests: a private X server, a
// connection to it with the host's own error handlers (which count what
// reaches them), and windows to put frames and editors in.
#pragma once

// Ours first: Xlib's macros (None, Status, ...) would clash with our names.
#include "tests/common/private_x_server.h"

#include <X11/Xlib.h>

#include "tests/common/x_screen.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace testsupport {

class HostDisplay {
public:
    explicit HostDisplay(const XServerOptions& options = {}) : server(options) {
        if (server.displayName().empty()) return;
        setenv("DISPLAY", server.displayName().c_str(), 1);
        display = XOpenDisplay(server.displayName().c_str());
        if (!display) return;
        errors() = 0;
        ioErrors() = 0;
        XSetErrorHandler(&countingHandler);
        XSetIOErrorHandler(&countingIOHandler);
        // The test's own connection outlives a server the test ends.
        XSetIOErrorExitHandler(
            display, [](Display*, void*) {}, nullptr);
    }
    ~HostDisplay() {
        if (display) XCloseDisplay(display);
        XSetErrorHandler(nullptr);
        XSetIOErrorHandler(nullptr);
    }
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    bool ready() const { return display != nullptr; }
    PrivateXServer& xServer() { return server; }

    Window makeWindow(unsigned width, unsigned height) { return mapHostWindow(display, width, height); }

    size_t childrenOf(Window window) {
        Window root, ignored, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, window, &root, &ignored, &children, &count);
        if (children) XFree(children);
        return count;
    }

    /// Both of the host's handlers are the installed ones; false when the
    /// plug-in's is still installed (a host error would then never reach the host).
    bool hostHandlersInPlace() {
        const XErrorHandler error = XSetErrorHandler(&countingHandler);
        const XIOErrorHandler io = XSetIOErrorHandler(&countingIOHandler);
        return error == &countingHandler && io == &countingIOHandler;
    }
    /// A bad request of the host's own, and how many errors its handler has seen since.
    int hostErrorCountAfterABadRequest() {
        XMapWindow(display, 0x3ffffff0);
        XSync(display, False);
        return errors();
    }

    static std::atomic<int>& errors() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int>& ioErrors() {
        static std::atomic<int> count{0};
        return count;
    }

    Display* display = nullptr;

private:
    static int countingHandler(Display*, XErrorEvent*) {
        ++errors();
        return 0;
    }
    static int countingIOHandler(Display*) {
        ++ioErrors();
        return 0;
    }

    PrivateXServer server;
};

}  // namespace testsupport
