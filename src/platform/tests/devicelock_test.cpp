/*
 * Checks the lock that keeps two users of one device apart: how a device name becomes a file name,
 * where the lock file lies, and who gets the lock when. The DeviceLock objects compete within a
 * single process, so no child is needed. The tests that touch files first point the environment at
 * a temporary folder, because the lock's path follows from it.
 */
#include "platform/devicelock.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/paths.h"
#include "platform/stillimage.h"

namespace ostrada::platform {
namespace {

// The lock's names are the still-image store's names (the monitor's poller protocol encodes
// device names the same way).
TEST(DeviceLock, NamesAreOneFileNameComponent) {
    // A slash, a space and non-ASCII bytes become % and two hex digits, but a dot only in first
    // place. So "../x/y" turns into "%2E.%2Fx%2Fy", which can neither name a parent folder nor
    // hide the file.
    const struct {
        const char* name;
        const char* encoded;
    } cases[] = {{"test:0", "test:0"},       {"airscan:e0:Printer 5", "airscan:e0:Printer%205"},
                 {"../x/y", "%2E.%2Fx%2Fy"}, {".hidden", "%2Ehidden"},
                 {"a.b_c-d", "a.b_c-d"},     {"\xC3\xA9", "%C3%A9"}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeStoreName(c.name), c.encoded) << c.name;
    }
}

// A job's share (the SANE helper) and a poll's exclusive lock (the push monitor) meet on one
// file and exclude each other, with and without a runtime folder.
TEST(DeviceLock, AJobAndAPollExcludeEachOther) {
    test::TempDir dir;
    // In the second round XDG_RUNTIME_DIR is unset, and the path must move below TMP.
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
            EXPECT_EQ(path, RuntimeStateFolder() + "/devices/" + EncodeStoreName(device) + ".lock");
        }
        DeviceLock job;
        // The last argument chooses the kind of lock: false for a job's share, true for a poll's
        // exclusive lock.
        ASSERT_EQ(job.Acquire("test:0", 0, false), DeviceLock::Result::Taken);
        DeviceLock poll;
        EXPECT_EQ(poll.Acquire("test:0", 0, true), DeviceLock::Result::HeldElsewhere)
            << "a poll waits for the job";
        job.Release();
        // The same object that was just refused tries again, so a failed Acquire must leave it
        // usable.
        ASSERT_EQ(poll.Acquire("test:0", 0, true), DeviceLock::Result::Taken);
        DeviceLock second;
        EXPECT_EQ(second.Acquire("test:0", 20, false), DeviceLock::Result::HeldElsewhere);
        poll.Release();
        EXPECT_EQ(second.Acquire("test:0", 0, false), DeviceLock::Result::Taken);
    }
}

TEST(DeviceLock, AFolderOfSomeoneElsesIsNoLockFile) {
    test::TempDir dir;
    test::EnvGuard xdg("XDG_RUNTIME_DIR", dir.path());
    ASSERT_EQ(::mkdir((dir / "ostrada").c_str(), 0700), 0);
    // A separate chmod is needed because the umask trims the mode given to mkdir. The folder still
    // belongs to this user; its being writable for others is enough to refuse it.
    ASSERT_EQ(::chmod((dir / "ostrada").c_str(), 0777), 0);
    DeviceLock lock;
    EXPECT_EQ(lock.Acquire("test:0", 0, false), DeviceLock::Result::NoLockFile);
    EXPECT_EQ(DeviceLockPath("test:0"), "");
}

} // namespace
} // namespace ostrada::platform
