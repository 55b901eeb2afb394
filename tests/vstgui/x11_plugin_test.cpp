// The built plug-in's editors on the window backend's hostile cases, through
// our test host, each test on a private Xvfb of its own: a server with few
// client slots, editors opened and closed on two threads, one editor idled on
// two threads at once, and a server that dies while the audio thread plays.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Ours first: Xlib's macros (None, Status, ...) would clash with our names.
#include "tests/host/test_host.h"

// Xlib last: its macros (None, Status, ...) would clash with the kit's names.
#include "tests/common/x_host_display.h"

#include <X11/Xlib.h>

namespace {

using testsupport::XServerOptions;

std::atomic<int>& hostErrors = testsupport::HostDisplay::errors();
std::atomic<int>& hostIOErrors = testsupport::HostDisplay::ioErrors();

/// The host's side of the display, with windows of the editor's size as the
/// editor calls take them.
class HostDisplay : public testsupport::HostDisplay {
public:
    using testsupport::HostDisplay::HostDisplay;
    void* makeWindow() {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(testsupport::HostDisplay::makeWindow(524, 269)));
    }
    size_t childrenOf(void* window) {
        return testsupport::HostDisplay::childrenOf(static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
    }
};

std::unique_ptr<testhost::TestHost> loadPlugin() {
    auto host = std::make_unique<testhost::TestHost>(BRANNOWICK_PLUGIN_PATH,
                                                     testhost::HostSettings{}.withSampleRateAnswer(48000));
    if (!host->effect()) return nullptr;
    host->setParameter(20, 1.0f);  // the machine's defaults file stays out
    host->resume(48000.0f, 256);
    return host;
}

#define SKIP_WITHOUT_SERVER(display) \
    if (!(display).ready()) GTEST_SKIP() << "no X server could be started (Xvfb)"

TEST(PluginOnX11, EightyEditorsOnAServerOfSixtyFourClientsLeaveItOpenToOthers) {
    HostDisplay x(XServerOptions{.maxClients = 64});
    SKIP_WITHOUT_SERVER(x);
    void* parent = x.makeWindow();
    std::vector<std::unique_ptr<testhost::TestHost>> plugins;
    int opened = 0;
    for (int i = 0; i < 80; ++i) {
        plugins.push_back(loadPlugin());
        ASSERT_NE(plugins.back(), nullptr);
        opened += plugins.back()->dispatch(vst::effEditOpen, 0, 0, parent) == 1;
        plugins.back()->dispatch(vst::effEditIdle);
    }
    EXPECT_EQ(opened, 80);
    EXPECT_EQ(x.childrenOf(parent), 80u);
    Display* another = XOpenDisplay(x.xServer().displayName().c_str());
    EXPECT_NE(another, nullptr) << "another application can still connect";
    if (another) XCloseDisplay(another);
    for (auto& plugin : plugins) plugin->dispatch(vst::effEditClose);
    EXPECT_EQ(x.childrenOf(parent), 0u);
    EXPECT_TRUE(x.hostHandlersInPlace());
    EXPECT_EQ(hostErrors, 0);
}

TEST(PluginOnX11, EditorsOpenedAndClosedOnTwoThreadsLeaveTheHostsHandlersInPlace) {
    HostDisplay x;
    SKIP_WITHOUT_SERVER(x);
    std::unique_ptr<testhost::TestHost> plugins[2] = {loadPlugin(), loadPlugin()};
    ASSERT_TRUE(plugins[0] && plugins[1]);
    void* parents[2] = {x.makeWindow(), x.makeWindow()};
    std::atomic<int> failures{0};
    auto cycle = [&](int which) {
        for (int round = 0; round < 60; ++round) {
            if (plugins[which]->dispatch(vst::effEditOpen, 0, 0, parents[which]) != 1) ++failures;
            plugins[which]->dispatch(vst::effEditIdle);
            plugins[which]->dispatch(vst::effEditClose);
        }
    };
    std::thread first(cycle, 0), second(cycle, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(x.hostHandlersInPlace()) << "the plug-in's handler was left in the host's place";
    XMapWindow(x.display, 0x3ffffff0);
    XSync(x.display, False);
    EXPECT_EQ(hostErrors, 1) << "the host's next error reaches the host's handler";
}

TEST(PluginOnX11, EditorIdledOnTwoThreadsAtOnceWhileTheOpeningThreadAutomates) {
    HostDisplay x;
    SKIP_WITHOUT_SERVER(x);
    std::unique_ptr<testhost::TestHost> plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    void* parent = x.makeWindow();
    ASSERT_EQ(plugin->dispatch(vst::effEditOpen, 0, 0, parent), 1);
    std::atomic<bool> go{false};
    std::atomic<int> idlersDone{0};
    auto idler = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) plugin->dispatch(vst::effEditIdle);
        ++idlersDone;
    };
    std::thread first(idler), second(idler);
    go = true;
    // On the thread that opened the panel a parameter change is shown at
    // once: sliders, curve knobs and the meter give every pass something to draw.
    const vst::VstInt32 shown[] = {5, 6, 7, 10, 11, 12, 17};
    for (int step = 0; idlersDone < 2; ++step)
        for (vst::VstInt32 index : shown) plugin->setParameter(index, static_cast<float>(step % 11) / 10.0f);
    first.join();
    second.join();
    plugin->setParameter(7, 0.3f);
    plugin->dispatch(vst::effEditIdle);
    EXPECT_EQ(plugin->getParameter(7), 0.3f);
    EXPECT_EQ(x.childrenOf(parent), 1u);
    plugin->dispatch(vst::effEditClose);
    EXPECT_EQ(x.childrenOf(parent), 0u);
    EXPECT_TRUE(x.hostHandlersInPlace());
    EXPECT_EQ(hostErrors, 0);
}

TEST(PluginOnX11, ServerLostUnderTheOpenEditorWhileTheAudioThreadPlays) {
    std::unique_ptr<HostDisplay> x;
    for (int attempt = 0; attempt < 10 && !(x && x->ready()); ++attempt)
        x = std::make_unique<HostDisplay>(XServerOptions{.display = testsupport::highDisplay(attempt)});
    SKIP_WITHOUT_SERVER(*x);
    const std::string name = x->xServer().displayName();
    // The second instance's editor stays open on the lost connection to the end.
    std::unique_ptr<testhost::TestHost> plugin = loadPlugin(), second = loadPlugin();
    ASSERT_TRUE(plugin && second);
    void* parent = x->makeWindow();
    ASSERT_EQ(plugin->dispatch(vst::effEditOpen, 0, 0, parent), 1);
    ASSERT_EQ(second->dispatch(vst::effEditOpen, 0, 0, x->makeWindow()), 1);
    plugin->dispatch(vst::effEditIdle);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        const std::vector<float> silence(256);
        while (!stop) {
            plugin->process(silence, silence, {256});
            ++blocks;
        }
    });
    x->xServer().stop(SIGKILL);
    for (int i = 0; i < 5; ++i) {
        plugin->setParameter(7, static_cast<float>(i) / 5.0f);  // something to draw
        plugin->dispatch(vst::effEditIdle);
        second->dispatch(vst::effEditIdle);
    }
    const long before = blocks;
    while (blocks < before + 3) std::this_thread::yield();  // the audio thread plays on
    stop = true;
    audio.join();

    plugin->dispatch(vst::effEditClose);
    EXPECT_EQ(plugin->dispatch(vst::effEditOpen, 0, 0, parent), 0) << "no server: the open fails";
    EXPECT_EQ(plugin->getParameter(7), 0.8f) << "the plug-in lives on";
    EXPECT_TRUE(x->hostHandlersInPlace());
    EXPECT_EQ(hostIOErrors, 0) << "the plug-in kept its connection's I/O error from the host";
    x.reset();

    // A server on the same display again: the editor opens on a fresh
    // connection instead of the lost one the other editor still holds.
    HostDisplay again(XServerOptions{.display = name});
    SKIP_WITHOUT_SERVER(again);
    EXPECT_EQ(plugin->dispatch(vst::effEditOpen, 0, 0, again.makeWindow()), 1);
    plugin->dispatch(vst::effEditIdle);
    plugin->dispatch(vst::effEditClose);
    second->dispatch(vst::effEditClose);
}

}  // namespace
