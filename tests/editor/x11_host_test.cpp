// The built plug-in's editor on a real X server: our test host loads
// build/BrannowickFree.so, makes an X11 window and opens the editor in it,
// and real input arrives through XTest. Also the host's worst cases: a bogus
// or destroyed window id, no display, a parent destroyed under the panel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

// Ours first: Xlib's macros (None, Status, ...) would clash with our names.
#include "tests/common/private_x_server.h"
#include "tests/editor/plugin_panel_rig.h"
#include "tests/host/test_host.h"
#include "tests/integration/trigger_signal.h"

#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/common/x_screen.h"
#include "tests/common/x_server_test.h"

using namespace VSTGUI;

namespace {

constexpr int kWidth = TriggerEditor::kWidth, kHeight = TriggerEditor::kHeight;

int hostErrors = 0;
int countingHandler(Display*, XErrorEvent*) {
    ++hostErrors;
    return 0;
}

class OnXServer : public testsupport::OnPrivateXServer {
protected:
    void SetUp() override {
        OnPrivateXServer::SetUp();
        if (!connected()) return;
        // The host's own error handler, which the editor must leave in place.
        hostErrors = 0;
        XSetErrorHandler(&countingHandler);
        parent = makeWindow();
    }
    void TearDown() override {
        if (display) XSetErrorHandler(nullptr);
        OnPrivateXServer::TearDown();
    }

    Window makeWindow() { return OnPrivateXServer::makeWindow(kWidth, kHeight); }

    size_t childrenOf(Window window) const {
        Window root, ignored, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, window, &root, &ignored, &children, &count);
        if (children) XFree(children);
        return count;
    }

    void click(const CPoint& where) { clickAt(where.x, where.y); }
    void press(KeySym symbol) { testsupport::pressKey(display, symbol); }

    /// The parent window's pixels as the server shows them; saved as a PNG.
    std::vector<CColor> screenshot(const std::string& file) const {
        return testsupport::screenshot(display, parent, kWidth, kHeight, std::string(EDITOR_ARTEFACT_DIR) + "/" + file);
    }

    static int differing(const std::vector<CColor>& shown, const COffscreenContext& picture, const CRect& area) {
        int count = 0;
        for (int y = static_cast<int>(area.top); y < area.bottom; ++y)
            for (int x = static_cast<int>(area.left); x < area.right; ++x)
                count += shown[static_cast<size_t>(y * kWidth + x)] != picture.getPixel(x, y);
        return count;
    }

    Window parent = 0;
};

/// The built plug-in in our test host.
class HostedEditor : public OnXServer {
protected:
    void SetUp() override {
        OnXServer::SetUp();
        if (!connected()) return;
        host = std::make_unique<testhost::TestHost>(BRANNOWICK_PLUGIN_PATH,
                                                    testhost::HostSettings{}.withSampleRateAnswer(48000));
        ASSERT_NE(host->effect(), nullptr) << host->error();
        host->setParameter(20, 1.0f);  // the machine's defaults file stays out
        host->resume(48000.0f, 256);
    }
    void TearDown() override {
        host.reset();
        OnXServer::TearDown();
    }

    vst::VstIntPtr openIn(Window window) {
        return host->dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
    }
    void idle() { host->dispatch(vst::effEditIdle); }

    /// The same panel drawn in this process, off screen, from the hosted
    /// plug-in's current parameter values.
    void drawLocally(const std::function<void(TriggerEditor&)>& more,
                     const std::function<void(const COffscreenContext&)>& use) {
        VstTriggerPlugin local(nullptr, std::string());
        for (int index = 0; index <= 13; ++index) {
            if (index == 1) continue;  // calibration would move the gain
            local.setParameter(index, host->getParameter(index));
        }
        if (host->getParameter(1) < 0.5f) local.setParameter(1, 0.0f);
        TriggerEditor* editor = &local.getEditorLink()->getEditor();
        ASSERT_TRUE(editor->openOffscreen());
        more(*editor);
        editor->getFrame()->redraw();
        use(editor->getFrame()->getPicture());
    }

    std::unique_ptr<testhost::TestHost> host;
};

TEST_F(HostedEditor, PlaysThePanelWithRealInput) {
    vst::ERect* rect = nullptr;
    ASSERT_EQ(host->dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, kWidth);
    EXPECT_EQ(rect->bottom - rect->top, kHeight);
    ASSERT_EQ(openIn(parent), 1);
    EXPECT_EQ(childrenOf(parent), 1u) << "the panel is a child of the host's window";
    idle();
    host->clearRecords();

    // The phase button.
    click(CPoint(44, 213));
    idle();
    EXPECT_EQ(host->automations(), (std::vector<testhost::Automation>{{2, 1.0f}}));

    // A drag on the head-hit curve knob, inside one gesture of index 7.
    host->clearRecords();
    const float curveBefore = host->getParameter(7);
    moveTo(245, 86);
    button(true);
    idle();
    moveTo(245, 64);
    idle();
    moveTo(262, 62);
    idle();
    button(false);
    idle();
    EXPECT_EQ(host->beginEdits(), (std::vector<vst::VstInt32>{7}));
    EXPECT_EQ(host->endEdits(), (std::vector<vst::VstInt32>{7}));
    ASSERT_FALSE(host->automations().empty());
    for (const testhost::Automation& a : host->automations()) EXPECT_EQ(a.index, 7);
    EXPECT_NE(host->getParameter(7), curveBefore);
    int beginAt = -1, endAt = -1, firstAutomation = -1, lastAutomation = -1;
    for (int i = 0; i < static_cast<int>(host->calls().size()); ++i) {
        const vst::VstInt32 opcode = host->calls()[static_cast<size_t>(i)].opcode;
        if (opcode == vst::audioMasterBeginEdit) beginAt = i;
        if (opcode == vst::audioMasterEndEdit) endAt = i;
        if (opcode == vst::audioMasterAutomate) {
            if (firstAutomation < 0) firstAutomation = i;
            lastAutomation = i;
        }
    }
    EXPECT_LT(beginAt, firstAutomation);
    EXPECT_GT(endAt, lastAutomation);

    // "40" and Return in the head-hit note field.
    click(CPoint(253, 126));
    idle();
    press(XK_4);
    press(XK_0);
    press(XK_Return);
    idle();
    EXPECT_EQ(host->getParameter(8), static_cast<float>(40 / 127.0));
    EXPECT_EQ(host->parameterDisplay(8), "E  ");

    // What the window shows is the panel's picture.
    idle();
    const std::vector<CColor> shown = screenshot("editor_x11_screenshot.png");
    ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth * kHeight));
    drawLocally([](TriggerEditor&) {},
                [&](const COffscreenContext& picture) {
                    EXPECT_EQ(differing(shown, picture, CRect(0, 0, kWidth, kHeight)), 0);
                });

    // A strike processed on another thread lights the drum head at the next idle.
    triggersignal::Recorder recording(triggersignal::Shape{.sampleRate = 48000.0}, 17);
    recording.background(700.0);
    recording.strike(triggersignal::Strike{-1, 0.6});
    recording.background(20.0);   // well before the head goes dark again
    host->setParameter(2, 0.0f);  // the phase as the recording has it
    idle();
    host->clearRecords();
    std::thread audio([&] {
        const std::vector<float>& signal = recording.samples();
        host->process(signal, std::vector<float>(signal.size()), {256});
    });
    audio.join();
    int velocity = 0;
    for (const testhost::HostEvent& event : host->events())
        if (event.status() == 0x90 && event.data1() == 40) velocity = event.data2();  // the note typed above
    ASSERT_GT(velocity, 0) << "the strike gave a head-hit note";
    idle();
    const std::vector<CColor> lit = screenshot("editor_x11_strike_screenshot.png");
    drawLocally(
        [velocity](TriggerEditor& editor) { editor.parameterChanged(14, static_cast<float>(velocity / 127.0)); },
        [&](const COffscreenContext& picture) {
            EXPECT_EQ(differing(lit, picture, CRect(294, 43, 514, 257)), 0) << "the drum pad shows the stroke";
        });
    EXPECT_NE(lit[146 * kWidth + 404], shown[146 * kWidth + 404]) << "the head is lit";

    host->dispatch(vst::effEditClose);
    EXPECT_EQ(childrenOf(parent), 0u);
    EXPECT_EQ(hostErrors, 0);
}

TEST_F(HostedEditor, BogusOrDestroyedWindowOrNoDisplayFailsTheOpenAndTheHostLivesOn) {
    EXPECT_EQ(openIn(0x3ffffff0), 0) << "no such window";
    const Window gone = makeWindow();
    XDestroyWindow(display, gone);
    XSync(display, False);
    EXPECT_EQ(openIn(gone), 0) << "a destroyed window";
    {
        const std::string name = getenv("DISPLAY");
        unsetenv("DISPLAY");
        EXPECT_EQ(openIn(parent), 0) << "no display";
        setenv("DISPLAY", name.c_str(), 1);
    }
    EXPECT_EQ(childrenOf(parent), 0u);

    // The host's own handler is in place again and still sees its own errors.
    EXPECT_EQ(XSetErrorHandler(&countingHandler), &countingHandler);
    XMapWindow(display, 0x3ffffff0);
    XSync(display, False);
    EXPECT_EQ(hostErrors, 1);

    ASSERT_EQ(openIn(parent), 1) << "a good window still works";
    XMapWindow(display, 0x3ffffff0);  // an error of the host's, pending while the editor idles
    idle();
    XSync(display, False);
    EXPECT_EQ(hostErrors, 2) << "the editor catches none of the host's errors";
    EXPECT_EQ(XSetErrorHandler(&countingHandler), &countingHandler);
    host->dispatch(vst::effEditClose);
}

TEST_F(HostedEditor, ParentDestroyedUnderTheOpenPanel) {
    ASSERT_EQ(openIn(parent), 1);
    idle();
    XDestroyWindow(display, parent);
    XSync(display, False);
    host->setParameter(7, 0.9f);  // something to draw
    for (int i = 0; i < 3; ++i) idle();
    host->dispatch(vst::effEditClose);
    EXPECT_EQ(hostErrors, 0);
    EXPECT_EQ(host->getParameter(7), 0.9f) << "the plug-in lives on";
    parent = makeWindow();
    EXPECT_EQ(openIn(parent), 1);
    host->dispatch(vst::effEditClose);
}

/// The robustness run with real windows: the plug-in in this process, an
/// audio thread playing strikes, the panel opened in the host window and
/// closed a hundred times while the host automates.
TEST_F(OnXServer, HundredWindowedOpenCloseCyclesWhileAnotherThreadProcesses) {
    defaultFont();
    panel_test::RecordingHost recorder;
    panel_test::RecordingHost::current = &recorder;
    {
        VstTriggerPlugin plugin(&panel_test::RecordingHost::callback, std::string());
        plugin.setParameter(20, 1.0f);
        plugin.resume();
        TriggerEditor* editor = &plugin.getEditorLink()->getEditor();
        const int32_t before = CReferenceCounter::liveObjects();
        const triggersignal::Recorder recording = triggersignal::render(
            triggersignal::Shape{.sampleRate = 48000.0}, triggersignal::mixedStrikes(12, 9), 4, 700.0, 60.0, 100.0);
        panel_test::LoopingAudio audio(plugin, recording.samples());
        for (int cycle = 0; cycle < 100; ++cycle) {
            ASSERT_TRUE(editor->open(reinterpret_cast<void*>(static_cast<uintptr_t>(parent))));
            for (int step = 0; step < 3; ++step) {
                plugin.setParameterAutomated(12, static_cast<float>((cycle + step) % 10) / 10.0f);
                plugin.setParameterAutomated(2, static_cast<float>(step % 2));
                editor->idle();
            }
            editor->close();
            audio.waitBlocks(2);
        }
        audio.stop();
        EXPECT_EQ(childrenOf(parent), 0u) << "no window left behind";
        EXPECT_EQ(CReferenceCounter::liveObjects(), before);
        EXPECT_EQ(hostErrors, 0);
    }
    panel_test::RecordingHost::current = nullptr;
}

}  // namespace
