/*
 * Checks how files are opened and helper programs started. Tests on the fixture swap the launcher
 * for one that records its arguments, so nothing is really run and the exact argument list can be
 * compared. The plain Shell tests use the real launcher, with a script in place of xdg-open or a
 * path that does not exist.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

struct Recorded {
    std::vector<std::string> argv;
    bool hidden = false;
};

// Sets up a graphical session through DISPLAY alone, so that ShellOpen gets as far as the launcher
// unless a test changes the environment.
class ShellLauncher : public ::testing::Test {
protected:
    ShellLauncher() : display_("DISPLAY", ":0"), wayland_("WAYLAND_DISPLAY", std::nullopt) {
        SetLauncherForTesting([this](const std::vector<std::string>& argv, bool hidden) {
            calls_.push_back({argv, hidden});
            return result_;
        });
    }
    // The launcher holds a pointer to this fixture, so it has to be removed before the members it
    // writes to are gone.
    ~ShellLauncher() override { SetLauncherForTesting(nullptr); }
    test::EnvGuard display_;
    test::EnvGuard wayland_;
    std::vector<Recorded> calls_;
    // What the recording launcher answers; a test sets it to false to act out a failed start.
    bool result_ = true;
};

// Files and folders are opened only in a graphical session: without one the opener would fall
// back to a terminal program or fail with messages of its own.
TEST_F(ShellLauncher, ShellOpenOnlyInAGraphicalSession) {
    struct Row {
        std::optional<std::string> display, wayland;
        bool opened;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, false},
        {std::string(), std::string(), false},
        {std::string(":0"), std::nullopt, true},
        {std::nullopt, std::string("wayland-0"), true},
    };
    // Either variable is enough for a session, and one that is set but empty counts as not set.
    for (const Row& row : rows) {
        test::EnvGuard d("DISPLAY", row.display);
        test::EnvGuard w("WAYLAND_DISPLAY", row.wayland);
        calls_.clear();
        test::TraceCapture trace;
        EXPECT_EQ(HasGraphicalSession(), row.opened);
        EXPECT_EQ(ShellOpen("/home/u/scan.pdf"), row.opened);
        EXPECT_EQ(calls_.size(), row.opened ? 1u : 0u);
        EXPECT_EQ(trace.HasLine("no graphical session: /home/u/scan.pdf is not opened"),
                  !row.opened);
    }
}

TEST_F(ShellLauncher, ShellOpenPassesThePathAsOneArgument) {
    EXPECT_TRUE(ShellOpen("/home/u/Pictures/scan 1; rm -rf ~.pdf"));
    EXPECT_TRUE(ShellOpen("-rf"));
    result_ = false;
    EXPECT_FALSE(ShellOpen("/home/u"));
    EXPECT_FALSE(ShellOpen(""));
    // The failed start was still attempted and is counted, but the empty path never reached the
    // launcher.
    ASSERT_EQ(calls_.size(), 3u);
    // No shell takes part, so the blanks and the semicolon stay ordinary characters of a single
    // argument.
    EXPECT_EQ(calls_[0].argv,
              (std::vector<std::string>{"xdg-open", "/home/u/Pictures/scan 1; rm -rf ~.pdf"}));
    EXPECT_FALSE(calls_[0].hidden);
    // The ./ in front keeps a name that begins with a dash from being read as an option of
    // xdg-open.
    EXPECT_EQ(calls_[1].argv, (std::vector<std::string>{"xdg-open", "./-rf"}));
}

TEST_F(ShellLauncher, StartHiddenAsksForAHiddenStart) {
    EXPECT_TRUE(StartHidden("/opt/ostrada/KXTidewatch"));
    EXPECT_TRUE(StartHidden("/opt/ostrada/tool", {"a b", "c"}));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].argv, std::vector<std::string>{"/opt/ostrada/KXTidewatch"});
    EXPECT_TRUE(calls_[0].hidden);
    EXPECT_EQ(calls_[1].argv, (std::vector<std::string>{"/opt/ostrada/tool", "a b", "c"}));
}

// What the opener prints goes nowhere: not onto the terminal the agent was started from.
TEST(Shell, OpenerOutputIsDiscarded) {
    test::TempDir dir;
    const std::string marker = dir / "opened";
    const std::string opener = dir / "xdg-open";
    // The script prints to both streams first and creates the marker last. It writes under another
    // name and renames, so the marker is complete as soon as it exists.
    test::WriteTextFile(opener, "#!/bin/sh\necho out-of-the-opener\necho err-of-the-opener >&2\n"
                                "echo \"$1\" > " +
                                    marker + ".tmp && mv " + marker + ".tmp " + marker + "\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    // The temporary folder comes first so that this xdg-open is found before an installed one; the
    // system folders are still needed for mv.
    test::EnvGuard path("PATH", dir.path() + ":/usr/bin:/bin");
    test::EnvGuard display("DISPLAY", ":0");

    // The test's own standard output and error go to a file while the opener runs.
    const std::string captured = dir / "captured";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Text still buffered here would otherwise be written later, into the captured file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    // The result is only kept here and checked once the streams are restored: an ASSERT that
    // returned in between would leave the test program writing into the file.
    const bool started = ShellOpen("/some/scan.pdf");
    // The opener runs on its own, so the test polls for the marker, for about 5 seconds at most
    // (500 times 10 ms).
    for (int i = 0; i < 500 && !FileExists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(file);

    ASSERT_TRUE(started);
    ASSERT_TRUE(FileExists(marker)) << "the opener did not run";
    EXPECT_EQ(test::ReadTextFile(marker), "/some/scan.pdf\n");
    // Its output would be written before the marker; give a stray write a moment anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::ReadTextFile(captured), "");
}

TEST(Shell, MissingProgramIsNotStarted) {
    EXPECT_FALSE(StartHidden("/nonexistent/ostrada-monitor"));
}

} // namespace
} // namespace ostrada::platform
