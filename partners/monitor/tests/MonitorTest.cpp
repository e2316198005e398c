// The monitor as a program: the test backend's buttons pressed through its state files, a fake
// agent that records how it was started.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "MonitorHarness.h"
#include "platform/devicelock.h"
#include "platform/fs.h"

namespace ostrada::monitor::test {
namespace {

constexpr const char* kDevice = "ostradabtn:0";

int CountLines(const std::string& path, const std::string& word) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.rfind(word + " ", 0) == 0)
            ++n;
    return n;
}

class MonitorTest : public ::testing::Test {
protected:
    // Starts the monitor and waits until it has read the device's buttons once.
    pid_t StartWatching(const std::vector<std::string>& args = {}) {
        const pid_t pid = box.StartMonitor(args);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(
            box.WaitForLog(std::string("watching ") + kDevice + ": buttons email, scan", 10000))
            << Joined();
        return pid;
    }
    std::string Joined() const {
        std::string all;
        for (const auto& l : box.LogLines())
            all += l + "\n";
        return all;
    }
    Sandbox box;
};

TEST_F(MonitorTest, PressStartsTheAgentWithTheButtonsDigits) {
    box.WriteButtons("[ostradabtn:0]\nemail = 011100\n");
    const pid_t pid = StartWatching();

    struct Step {
        std::string button;
        std::vector<std::pair<std::string, std::string>> panel; // state files to write first
        std::string digits;
    };
    const Step steps[] = {
        {"scan", {}, "120200"},  // no entry: the built-in default
        {"email", {}, "011100"}, // the device's own entry
        {"scan", {{"scan-resolution", "300"}, {"color-mode", "Gray"}}, "210200"}, // the panel
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        for (const auto& [name, value] : step.panel)
            box.WriteState(name, value + "\n");
        const long long pressedAt = NowNs();
        box.Press(step.button);
        ASSERT_TRUE(box.WaitForCalls(++expected, 5000)) << step.button << "\n" << Joined();
        const auto call = box.Calls().back();
        EXPECT_EQ(call.args, (std::vector<std::string>{"-PUSH_PARAM", kDevice, step.digits}))
            << step.button;
        std::printf("press of %s to the agent's start: %.1f ms\n", step.button.c_str(),
                    static_cast<double>(call.startNs - pressedAt) / 1e6);
        EXPECT_FALSE(box.Exists(step.button)); // the backend reported the press
        // The next press is only looked for once the job has ended.
        std::size_t ended = 0;
        for (int i = 0; i < 500 && ended < expected; ++i) {
            ended = 0;
            for (const auto& line : box.LogLines())
                ended += line.find("the job for ostradabtn:0 ended (exit status 0)") !=
                         std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(ended, expected) << Joined();
    }
    EXPECT_EQ(box.Calls().size(), 3u);
    EXPECT_EQ(box.StopMonitor(pid), 0);
    EXPECT_TRUE(box.WaitForLog("stopped", 1000));
}

// A press is the button going down: the release that follows (the latched sensor reads 0 again
// at the next poll) starts no job, however many polls see it released.
TEST_F(MonitorTest, AReleaseStartsNoJob) {
    const pid_t pid = StartWatching();
    box.Press("scan");
    ASSERT_TRUE(box.WaitForCalls(1, 5000)) << Joined();
    // Polls after the press (one open of the device each) see the button released.
    box.WriteState("log", "");
    bool polled = false;
    for (int i = 0; i < 1000 && !polled; ++i) {
        polled = CountLines(box.State("log"), "open") >= 3 && !box.Exists("scan");
        if (!polled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(polled) << Joined();
    EXPECT_EQ(box.Calls().size(), 1u) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// Two users logged in on one seat: only the monitor of the active session acts on a press.
// While its session is not the active one (logind's record says ACTIVE=0) the monitor pauses;
// a press then starts nothing, not even once it is active again (the devices are read afresh);
// a press in the active session starts the job.
TEST_F(MonitorTest, OnlyTheActiveSessionActs) {
    const std::string sessions = box.Root() + "/sessions";
    ASSERT_EQ(::mkdir(sessions.c_str(), 0755), 0);
    ostrada::test::WriteTextFile(sessions + "/c7", "UID=1001\nACTIVE=0\nSTATE=online\n");
    box.Env()["XDG_SESSION_ID"] = "c7";
    box.UseLogindSessions(sessions);
    const pid_t pid = box.StartMonitor();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitForLog("session c7 is not the active one: polling paused", 10000))
        << Joined();
    box.Press("scan");
    ostrada::test::WriteTextFile(sessions + "/c7", "UID=1001\nACTIVE=1\nSTATE=active\n");
    ASSERT_TRUE(box.WaitForLog("session c7 is active again: polling resumed", 10000)) << Joined();
    ASSERT_TRUE(box.WaitForLog(std::string("watching ") + kDevice, 10000)) << Joined();
    // The press made while another session was in front is gone with the pause.
    box.WriteState("log", "");
    bool polled = false;
    for (int i = 0; i < 1000 && !polled; ++i) {
        polled = CountLines(box.State("log"), "open") >= 3;
        if (!polled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(polled) << Joined();
    EXPECT_TRUE(box.Calls().empty()) << Joined();
    box.Press("scan");
    ASSERT_TRUE(box.WaitForCalls(1, 5000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(MonitorTest, OneInstancePerUser) {
    const pid_t first = StartWatching();
    // A second start (the agent starts the monitor at each launch) ends at once.
    EXPECT_EQ(box.RunMonitor({}, 10000), 0);
    EXPECT_EQ(::kill(first, 0), 0); // the first one still runs
    box.Press("scan");
    ASSERT_TRUE(box.WaitForCalls(1, 5000)) << Joined();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(box.Calls().size(), 1u); // one press, one job
    EXPECT_EQ(box.StopMonitor(first), 0);
    // With the first gone, a new one watches again.
    const pid_t again = box.StartMonitor();
    EXPECT_TRUE(box.WaitForLog("watching", 10000, box.LogLines().size()));
    EXPECT_EQ(box.StopMonitor(again), 0);
}

// A start on the console or over ssh (a job run there starts the monitor too) leaves no monitor
// behind: outside a graphical session, or without the session's runtime folder, it ends at once
// and takes no lock; a display of its own machine is a session.
TEST_F(MonitorTest, StartsOnlyInAGraphicalSessionWithItsRuntimeFolder) {
    const std::string lock = box.RuntimeDir() + "/ostrada/monitor.lock";
    const struct {
        const char* name;
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
        const char* line;
    } refused[] = {
        {"console", {}, {"XDG_SESSION_TYPE"}, "not started: not in a graphical session"},
        {"ssh with X forwarding",
         {{"DISPLAY", "localhost:10.0"}, {"XDG_SESSION_TYPE", "tty"}},
         {},
         "not started: not in a graphical session (the display localhost:10.0 is not on this "
         "machine)"},
        {"no runtime folder",
         {{"XDG_RUNTIME_DIR", box.Root() + "/no-such-folder"}},
         {},
         "not started: no runtime folder"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto saved = box.Env();
        for (const auto& [k, v] : r.set)
            box.Env()[k] = v;
        for (const auto& k : r.unset)
            box.Env().erase(k);
        const std::size_t from = box.LogLines().size();
        EXPECT_EQ(box.RunMonitor({}, 10000), 0);
        EXPECT_TRUE(box.WaitForLog(r.line, 1, from)) << Joined();
        EXPECT_FALSE(ostrada::platform::PathExists(lock));
        box.Env() = saved;
    }
    // The session's own display: it runs, with its lock in the runtime folder.
    box.Env().erase("XDG_SESSION_TYPE");
    box.Env()["WAYLAND_DISPLAY"] = "wayland-test";
    const pid_t pid = box.StartMonitor();
    EXPECT_TRUE(
        box.WaitForLog("in the graphical session of the Wayland display wayland-test", 10000));
    EXPECT_TRUE(ostrada::platform::PathExists(lock));
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(MonitorTest, NeverPollsWhileTheDeviceIsHeld) {
    box.WriteState("log", "");
    const pid_t pid = StartWatching();
    ostrada::platform::DeviceLock lock;
    {
        // The lock the SANE bridge takes while the agent has the device open (as the user
        // whose runtime folder it is).
        ostrada::test::EnvGuard runtime("XDG_RUNTIME_DIR", box.RuntimeDir());
        ostrada::test::ActingAsTestUser user;
        // Waits, as the bridge does, for a poll under way (it holds the lock exclusively).
        ASSERT_EQ(lock.Acquire(kDevice, 3000, /*exclusive=*/false),
                  ostrada::platform::DeviceLock::Result::Taken);
    }
    const int opensBefore = CountLines(box.State("log"), "open");
    box.Press("scan");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(CountLines(box.State("log"), "open"), opensBefore);
    EXPECT_TRUE(box.Exists("scan")); // nobody read the button
    EXPECT_TRUE(box.Calls().empty());
    lock.Release();
    // Released: polled again (the first poll after a job is the new baseline).
    for (int i = 0; i < 300 && box.Exists("scan"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(box.Exists("scan"));
    EXPECT_GT(CountLines(box.State("log"), "open"), opensBefore);
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(MonitorTest, DevicesComeAndGo) {
    box.WriteButtons("[monitor]\nrescan_s = 5\ninterval_ms = 200\n");
    box.WriteState("absent", "");
    const pid_t pid = box.StartMonitor();
    ASSERT_TRUE(box.WaitForLog("every 200 ms", 5000)) << Joined();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(box.WaitForLog("device found", 1));
    ::unlink(box.State("absent").c_str());
    ASSERT_TRUE(box.WaitForLog(std::string("device found: ") + kDevice, 8000)) << Joined();
    ASSERT_TRUE(box.WaitForLog("watching ostradabtn:0", 2000)) << Joined();
    box.WriteState("absent", "");
    ASSERT_TRUE(box.WaitForLog(std::string("device gone: ") + kDevice, 8000)) << Joined();
    // Back again, and a press works.
    const std::size_t mark = box.LogLines().size();
    ::unlink(box.State("absent").c_str());
    ASSERT_TRUE(box.WaitForLog("watching ostradabtn:0", 8000, mark)) << Joined();
    box.Press("scan");
    EXPECT_TRUE(box.WaitForCalls(1, 3000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(MonitorTest, BusyDeviceIsLeftAlone) {
    const pid_t pid = StartWatching();
    box.WriteState("busy", "");
    box.Press("scan");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(box.Exists("scan"));
    EXPECT_TRUE(box.Calls().empty());
    ::unlink(box.State("busy").c_str());
    for (int i = 0; i < 300 && box.Exists("scan"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(box.Exists("scan")); // read as the new baseline: no job for an old press
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(box.Calls().empty());
    box.Press("scan");
    EXPECT_TRUE(box.WaitForCalls(1, 3000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(MonitorTest, HangingBackendIsKilledAndTheMonitorGoesOn) {
    box.Env()["OSTRADA_MONITOR_TIMEOUT_MS"] = "2000";
    const pid_t pid = StartWatching();
    ASSERT_TRUE(box.WaitForLog("poller started (pid ", 1)) << Joined();
    box.WriteState("hang", "");
    ASSERT_TRUE(box.WaitForLog("did not answer in time", 8000)) << Joined();
    ::unlink(box.State("hang").c_str());
    // A new poller is started; the old one is gone.
    int pollers = 0;
    pid_t firstPoller = -1;
    for (int i = 0; i < 400 && pollers < 2; ++i) {
        pollers = 0;
        for (const auto& line : box.LogLines()) {
            const auto at = line.find("poller started (pid ");
            if (at == std::string::npos)
                continue;
            if (++pollers == 1)
                firstPoller = std::atoi(line.c_str() + at + 20);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pollers, 2) << Joined();
    ASSERT_GT(firstPoller, 0);
    EXPECT_NE(::kill(firstPoller, 0), 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// logind removes the user's runtime folder at the last logout; the monitor ends with it.
TEST_F(MonitorTest, EndsWhenTheRuntimeFolderGoes) {
    const pid_t pid = StartWatching();
    ASSERT_EQ(ostrada::test::RunCommand("rm -rf '" + box.RuntimeDir() + "'"), 0);
    int status = -1;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << Joined();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(box.WaitForLog("the runtime folder is gone", 1)) << Joined();
}

TEST_F(MonitorTest, PressModeBecomesTheAgent) {
    box.WriteButtons("[*]\nemail = 221211\n");
    EXPECT_EQ(box.RunMonitor({"--press", "some:device", "email"}, 10000), 0);
    ASSERT_EQ(box.Calls().size(), 1u);
    EXPECT_EQ(box.Calls()[0].args,
              (std::vector<std::string>{"-PUSH_PARAM", "some:device", "221211"}));
    // A device name is one argument, whatever it holds.
    EXPECT_EQ(box.RunMonitor({"--press", "-x; rm -rf /", "scan"}, 10000), 0);
    ASSERT_EQ(box.Calls().size(), 2u);
    EXPECT_EQ(box.Calls()[1].args,
              (std::vector<std::string>{"-PUSH_PARAM", "-x; rm -rf /", "120200"}));
    // A button with text recognition: its languages go before the push command.
    box.WriteButtons("[*]\nemail = 221211\nemail.ocr = eng+deu\nscan = 120211\n"
                     "scan.ocr = ../etc\n");
    EXPECT_EQ(box.RunMonitor({"--press", "some:device", "email"}, 10000), 0);
    ASSERT_EQ(box.Calls().size(), 3u);
    EXPECT_EQ(box.Calls()[2].args,
              (std::vector<std::string>{"--ocr=eng+deu", "-PUSH_PARAM", "some:device", "221211"}));
    // A value that is no language list is left out (and named in the log).
    EXPECT_EQ(box.RunMonitor({"--press", "some:device", "scan"}, 10000), 0);
    ASSERT_EQ(box.Calls().size(), 4u);
    EXPECT_EQ(box.Calls()[3].args,
              (std::vector<std::string>{"-PUSH_PARAM", "some:device", "120211"}));
    // A missing agent is an error exit, never a crash.
    box.Env()["OSTRADA_AGENT"] = box.Root() + "/no-such-agent";
    EXPECT_EQ(box.RunMonitor({"--press", "d", "scan"}, 10000), 127);
    EXPECT_EQ(box.RunMonitor({"--bogus"}, 10000), 2);
}

// As root the monitor neither watches nor acts on a press: it would run the agent that a user's
// buttons file names, as root. It still lists the scanners it can see.
TEST_F(MonitorTest, RefusesToRunAsRoot) {
    if (!ostrada::test::TestsRunAsRoot())
        GTEST_SKIP() << "needs root (CI runs the tests as root)";
    for (const char* args : {"", " --press ostradabtn:0 scan", " --service"}) {
        SCOPED_TRACE(args);
        std::string output;
        const int status =
            ostrada::test::RunCommand(box.CommandAsItself(MonitorPath()) + args + " 2>&1", &output);
        EXPECT_EQ(status, 2) << output;
        EXPECT_EQ(output, "Tidewatch: refusing to run as root; the push monitor runs in a "
                          "user's own session\n");
    }
    EXPECT_TRUE(box.Calls().empty());
    EXPECT_FALSE(box.WaitForLog("watching", 1)) << Joined();
    std::string list;
    EXPECT_EQ(ostrada::test::RunCommand(box.CommandAsItself(MonitorPath()) + " --list 2>/dev/null",
                                        &list),
              0);
    EXPECT_NE(list.find(kDevice), std::string::npos) << list;
}

} // namespace
} // namespace ostrada::monitor::test
