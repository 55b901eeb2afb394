// Who may write the machine's defaults file: only the user, through the
// editor. A host's value for "Save Default" (an automation lane played back,
// a restored project, the host's own control) shows on the parameter and
// writes nothing, whichever thread delivers it and whenever.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

    void SetUp() override {
        ASSERT_NE(plugin->getEditorLink(), nullptr);
        ASSERT_TRUE(editor().openOffscreen());
    }
    void TearDown() override { editor().close(); }

    TriggerEditor& editor() { return plugin->getEditorLink()->getEditor(); }
    /// A click on the editor's save button, as the panel takes it.
    void click() {
        VSTGUI::COnOffButton* button = editor().getSaveButton();
        button->setValue(1.0f);
        editor().valueChanged(button);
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

TEST_F(SaveDefault, AFailedSaveIsReportedOnceAndShownInTheEditor) {
    // A regular file where the vendor folder belongs: no save can write.
    std::ofstream(temp.path() / "Quarrybell") << "in the way";
    TriggerEditor& editor = this->editor();
    plugin->setParameter(kDefaultsLatch, 1.0f);
    plugin.process(64);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStderr();
        click();
        plugin.process(4800);
        plugin->finishSaves();
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
        EXPECT_NE(reported.find("could not save the defaults file"), std::string::npos) << reported;
        EXPECT_STREQ(editor.getVersionLabel()->getText(), TriggerEditor::kVersionText) << "the click cleared it";
        plugin.process(64);  // the block that tells the editor
        editor.idle();
        EXPECT_STREQ(editor.getVersionLabel()->getText(), TriggerEditor::kSaveFailedText);
        plugin.process(48000);
    }
    // A save that succeeds reports nothing.
    fs::remove(temp.path() / "Quarrybell");
    testing::internal::CaptureStderr();
    click();
    plugin.process(4800);
    plugin->finishSaves();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(file()));
    plugin.process(64);
    editor.idle();
    EXPECT_STREQ(editor.getVersionLabel()->getText(), TriggerEditor::kVersionText);
}

}  // namespace
