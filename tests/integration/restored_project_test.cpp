// A host that restores a project sets every parameter before processing
// starts, "Save Default" among them if the project was saved while the button
// was held, and may play an automation lane of it back at any time. None of
// that is a click of the user's: the machine's defaults file stays as it is.
// Runs against the real shared folder, made private to this process.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/file_text.h"
#include "tests/integration/plugin_fixture.h"

namespace integration {
namespace {

namespace fs = std::filesystem;
using testhost::TestHost;

const fs::path kSharedFolder = "/var/lib";
const fs::path kDefaultsFile = kSharedFolder / "Quarrybell" / "Brannowick" / "BrannowickFree.dat";

/// Puts an empty file system over the shared folder, seen by this process only.
bool privateSharedFolder() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", kSharedFolder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

using testsupport::readFile;

/// A project's values as a host restores them, the save button held in it and
/// a gain no editor could set.
void restoreProject(TestHost& host) {
    for (int index = 0; index < kParameterCount; ++index) host.setParameter(index, 0.0f);
    host.setParameter(param::kInLScaler, -0.25f);
    host.setParameter(param::kHitMaxVel, 1.0f);
    host.setParameter(param::kSsMaxVel, 1.0f);
    host.setParameter(param::kSaveDefault, 1.0f);
    host.setParameter(param::kDefaultsLatch, 1.0f);
}

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<std::size_t>(48000 * seconds)); }

TEST(RestoredProject, ASaveRequestRestoredOrPlayedBackIsNeverWritten) {
    if (!privateSharedFolder()) GTEST_SKIP() << "no private mount of the shared folder (needs CAP_SYS_ADMIN)";
    const std::string old = "hitCurve;0.250000\r\n";
    fs::create_directories(kDefaultsFile.parent_path());
    std::ofstream(kDefaultsFile, std::ios::binary) << old;

    {
        TestHost host(kPluginPath);
        ASSERT_NE(host.effect(), nullptr) << host.error();
        restoreProject(host);
        EXPECT_EQ(host.getParameter(param::kSaveDefault), 0.0f) << "the restored request is not raised";
        host.resume(48000.0f);
        host.process(silence(2.0), silence(2.0), {512});
        EXPECT_EQ(host.getParameter(param::kSaveDefault), 0.0f);
        host.close();  // any save handed over is written by now
    }
    EXPECT_EQ(readFile(kDefaultsFile), old);

    // Once processing runs, the same value played back again and again still
    // writes nothing; the button shows it and is off 900 ms later.
    {
        TestHost host(kPluginPath);
        ASSERT_NE(host.effect(), nullptr) << host.error();
        restoreProject(host);
        host.resume(48000.0f);
        host.process(silence(0.01), silence(0.01), {512});
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            host.setParameter(param::kSaveDefault, 1.0f);
            EXPECT_EQ(host.getParameter(param::kSaveDefault), 1.0f);
            host.process(silence(1.0), silence(1.0), {512});
            EXPECT_EQ(host.getParameter(param::kSaveDefault), 0.0f) << "the button is off 900 ms later";
            host.setParameter(param::kSaveDefault, 0.0f);
            host.process(silence(0.25), silence(0.25), {512});
        }
        host.close();
    }
    EXPECT_EQ(readFile(kDefaultsFile), old);
}

}  // namespace
}  // namespace integration
