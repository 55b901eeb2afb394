// A host that restores a project sets every parameter before processing
// starts, "Save Default" among them if the project was saved while the button
// was held. That is no click of the user's: the machine's defaults file stays
// as it is. Runs against the real shared folder, made private to this process.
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

TEST(RestoredProject, ASaveRequestRestoredBeforeProcessingIsNotTaken) {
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

    // Once processing runs, the same value is a click, and the instance's
    // values are saved as they stand, the gain outside 0..1 included.
    {
        TestHost host(kPluginPath);
        ASSERT_NE(host.effect(), nullptr) << host.error();
        restoreProject(host);
        host.resume(48000.0f);
        host.process(silence(0.01), silence(0.01), {512});
        host.setParameter(param::kSaveDefault, 1.0f);
        EXPECT_EQ(host.getParameter(param::kSaveDefault), 1.0f);
        host.process(silence(1.0), silence(1.0), {512});
        EXPECT_EQ(host.getParameter(param::kSaveDefault), 0.0f) << "the button is off 900 ms after the save";
        host.close();
    }
    const std::string saved = readFile(kDefaultsFile);
    EXPECT_EQ(saved.rfind("gain1;-0.250000\r\n", 0), 0u) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 21);
}

}  // namespace
}  // namespace integration
