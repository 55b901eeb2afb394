// Who may write the machine's defaults file: only the user, through the
// editor. A host's value for "Save Default" (an automation lane played back,
// a restored project, the host's own control) shows on the parameter and
// writes nothing, whichever thread delivers it and whenever.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin/editor_link.h"
#include "tests/common/file_text.h"
#include "tests/unit/recording_host.h"
#include "tests/unit/two_threads.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

class SaveDefault : public ::testing::Test {
protected:
    fs::path file() const { return temp.path() / "Quarrybell" / "Brannowick" / "BrannowickFree.dat"; }

    /// The editor's save button, as its click reaches the controller.
    void click() {
        ASSERT_NE(plugin->getEditorLink(), nullptr);
        plugin->getEditorLink()->userChange(kSaveDefault, 1.0f);
    }

    TemporaryFolder temp;
    TwoThreadPlugin plugin{RecordingHost::callback, temp.path()};
};

TEST_F(SaveDefault, TheHostsValueNeverWritesBeforeOrAfterTheFirstBlock) {
    plugin->setParameter(kDefaultsLatch, 1.0f);  // no defaults check: nothing of the file is read either
    plugin->setParameter(kSaveDefault, 1.0f);    // restored before processing
    plugin.process(64);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // From the user-interface thread, then from the audio thread before a block.
        plugin->setParameter(kSaveDefault, 1.0f);
        plugin.process(64);
        EXPECT_EQ(plugin->getParameter(kSaveDefault), 1.0f) << "the request shows";
        plugin.process(48000);
        EXPECT_EQ(plugin->getParameter(kSaveDefault), 0.0f) << "and is lowered 900 ms later";
        plugin.process(64, [&](const std::function<void()>& block) {
            plugin->setParameter(kSaveDefault, 1.0f);
            block();
        });
        plugin.process(48000);
        plugin->setParameter(kSaveDefault, 0.0f);
    }
    plugin->finishSaves();
    EXPECT_FALSE(fs::exists(file())) << "nothing was written";
}

TEST_F(SaveDefault, TheEditorsClickWritesOnceWithTheValuesAsTheyStand) {
    plugin->setParameter(kDefaultsLatch, 1.0f);
    plugin->setParameter(kInputScaler, -0.25f);  // a gain no editor could set, saved as it stands
    plugin.process(64);
    click();
    plugin.process(4800);
    plugin->finishSaves();
    const std::string saved = readFile(file());
    EXPECT_EQ(saved.rfind("gain1;-0.250000\r\n", 0), 0u) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 21);

    // The request stays raised until 900 ms after the click: no second write.
    fs::remove(file());
    plugin.process(48000);
    plugin->finishSaves();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(plugin->getParameter(kSaveDefault), 0.0f);
}

TEST_F(SaveDefault, AClickWhileTheHostsRequestIsHeldIsWritten) {
    plugin->setParameter(kDefaultsLatch, 1.0f);
    plugin.process(64);
    plugin->setParameter(kSaveDefault, 1.0f);
    plugin.process(4800);  // held, not written
    plugin->finishSaves();
    ASSERT_FALSE(fs::exists(file()));
    click();
    plugin.process(64);
    plugin->finishSaves();
    EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
