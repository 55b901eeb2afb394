// Looks at the LV2 UI that a real host (jalv's GTK front end, through suil)
// shows on the X server of $DISPLAY: finds the panel's window, compares its
// pixels with the VST build's editor opened by our VST test host on the same
// server, then clicks the phase button through XTest.
//
//   lv2-ui-probe VST_PLUGIN.so ARTEFACT_DIR
// Exit status: 0 the pictures are equal and the click was sent, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "editor/trigger_editor.h"
#include "params/parameters.h"
#include "tests/host/test_host.h"

// Xlib last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/common/x_screen.h"

namespace {

constexpr int kWidth = TriggerEditor::kWidth;
constexpr int kHeight = TriggerEditor::kHeight;
/// The middle of the phase button, in the panel.
constexpr int kPhaseX = 44, kPhaseY = 213;

/// The deepest window of the panel's size that is not the probe's own.
Window findPanel(Display* display, Window window, Window skip, int depth, int& bestDepth) {
    Window found = 0;
    XWindowAttributes attributes;
    if (window != skip && XGetWindowAttributes(display, window, &attributes) && attributes.width == kWidth &&
        attributes.height == kHeight && attributes.map_state == IsViewable && depth > bestDepth) {
        bestDepth = depth;
        found = window;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (window == skip || !XQueryTree(display, window, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i)
        if (Window deeper = findPanel(display, children[i], skip, depth + 1, bestDepth)) found = deeper;
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VST_PLUGIN.so ARTEFACT_DIR\n", argv[0]);
        return 2;
    }
    const std::string artefacts = argv[2];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);

    // The VST build's editor, as a VST host opens it, in a window of ours.
    testhost::TestHost host(argv[1]);
    if (!host.effect()) {
        std::fprintf(stderr, "VST plug-in not loaded: %s\n", host.error().c_str());
        return 1;
    }
    host.setParameter(params::kDefaultsLatch, 1.0f);
    const Window vstParent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 400, kWidth, kHeight, 0,
                                                 WhitePixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, vstParent);
    XSync(display, False);
    if (host.dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(vstParent)) != 1) {
        std::fprintf(stderr, "the VST editor did not open\n");
        return 1;
    }

    // The LV2 panel in the host's window.
    Window panel = 0;
    for (int attempt = 0; attempt < 100 && !panel; ++attempt) {
        int depth = -1;
        panel = findPanel(display, RootWindow(display, screen), vstParent, 0, depth);
        if (!panel) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!panel) {
        std::fprintf(stderr, "no window of %dx%d besides ours\n", kWidth, kHeight);
        return 1;
    }
    // Both drawn and settled: the host's idle runs at its own rate.
    for (int i = 0; i < 20; ++i) {
        host.dispatch(vst::effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto vst = testsupport::screenshot(display, vstParent, kWidth, kHeight, artefacts + "/vst_panel.png");
    const auto lv2 = testsupport::screenshot(display, panel, kWidth, kHeight, artefacts + "/lv2_panel.png");
    if (vst.size() != lv2.size() || vst.empty()) {
        std::fprintf(stderr, "no pictures\n");
        return 1;
    }
    int differing = 0;
    for (std::size_t i = 0; i < vst.size(); ++i)
        if (vst[i].red != lv2[i].red || vst[i].green != lv2[i].green || vst[i].blue != lv2[i].blue) ++differing;
    std::printf("pixels differing between the LV2 and the VST panel: %d of %zu\n", differing, vst.size());
    host.dispatch(vst::effEditClose);

    // A click on the phase button of the LV2 panel.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, panel, RootWindow(display, screen), kPhaseX, kPhaseY, &x, &y, &child);
    XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XSync(display, False);
    std::printf("clicked the phase button at %d,%d\n", x, y);
    XCloseDisplay(display);
    return differing == 0 ? 0 : 1;
}
