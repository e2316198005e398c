#include "platform/devicelock.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "devicelock.h" // the push monitor's copy of the rule
#include "platform/stillimage.h"

namespace ostrada::platform {
namespace {

// The lock's names are the still-image store's names, and the monitor's copy agrees.
TEST(DeviceLock, NamesAreOneFileNameComponent) {
    const struct {
        const char* name;
        const char* encoded;
    } cases[] = {{"test:0", "test:0"},       {"airscan:e0:Printer 5", "airscan:e0:Printer%205"},
                 {"../x/y", "%2E.%2Fx%2Fy"}, {".hidden", "%2Ehidden"},
                 {"a.b_c-d", "a.b_c-d"},     {"\xC3\xA9", "%C3%A9"}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeStoreName(c.name), c.encoded) << c.name;
        EXPECT_EQ(devicelock::EncodeName(c.name), c.encoded) << c.name;
    }
}

// The agent's side (the SANE helper, through this service) and the monitor's side (its own
// header) must meet on one file and exclude each other, with and without a runtime folder.
TEST(DeviceLock, TheHelperAndTheMonitorMeetOnOneFile) {
    test::TempDir dir;
    for (const bool runtime : {true, false}) {
        test::EnvGuard xdg("XDG_RUNTIME_DIR",
                           runtime ? std::optional<std::string>(dir / "run") : std::nullopt);
        test::EnvGuard tmp("TMP", dir / "tmp");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::create_directories(dir / "tmp");
        for (const std::string device : {"test:0", "net:host/dev", ".x"}) {
            const std::string path = DeviceLockPath(device);
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.rfind(runtime ? dir / "run/ostrada/devices/" : dir / "tmp/", 0), 0u)
                << path;
            EXPECT_EQ(path, devicelock::LockPath(device));
        }
        DeviceLock job;
        ASSERT_EQ(job.Acquire("test:0", 0, false), DeviceLock::Result::Taken);
        EXPECT_EQ(devicelock::Acquire("test:0", 0, true), -1) << "a poll waits for the job";
        job.Release();
        const int poll = devicelock::Acquire("test:0", 0, true);
        ASSERT_GE(poll, 0);
        DeviceLock second;
        EXPECT_EQ(second.Acquire("test:0", 20, false), DeviceLock::Result::HeldElsewhere);
        ::close(poll);
        EXPECT_EQ(second.Acquire("test:0", 0, false), DeviceLock::Result::Taken);
    }
}

TEST(DeviceLock, AFolderOfSomeoneElsesIsNoLockFile) {
    test::TempDir dir;
    test::EnvGuard xdg("XDG_RUNTIME_DIR", dir.path());
    ASSERT_EQ(::mkdir((dir / "ostrada").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "ostrada").c_str(), 0777), 0);
    DeviceLock lock;
    EXPECT_EQ(lock.Acquire("test:0", 0, false), DeviceLock::Result::NoLockFile);
    EXPECT_EQ(DeviceLockPath("test:0"), "");
}

} // namespace
} // namespace ostrada::platform
