// The whole road of a press: a staged installation whose driver is the SANE bridge, the agent
// run once (it starts the monitor it finds below the Windows directory), a press of the test
// backend's button, and the PDF the job writes, checked with pdfinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "MonitorHarness.h"

namespace ostrada::monitor::test {
namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Running, not ended (an ended process whose parent is gone may wait as a zombie for a
// while where nobody reaps orphans).
bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// The user settings file: open neither the file nor the folder, save into `folder`. Two
// little-endian 32-bit flags, then the folder as 260 UTF-16LE units (ASCII here).
void WriteSettings(const std::string& path, const std::string& folder) {
    std::string bytes(528, '\0');
    for (std::size_t i = 0; i < folder.size() && i < 259; ++i)
        bytes[8 + 2 * i] = folder[i];
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MonitorE2e, PressOfTheButtonSavesAPdf) {
    if (!ostrada::test::HaveProgram("pdfinfo"))
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    Sandbox box;
    const std::string stage = box.Root() + "/install";
    const std::string out = box.Root() + "/scans";
    const std::string appdata = box.Root() + "/appdata";
    ::mkdir(out.c_str(), 0700);
    ::mkdir(appdata.c_str(), 0700);
    ::mkdir((appdata + "/Ostrada").c_str(), 0700);
    ::mkdir((appdata + "/Ostrada/PushScan").c_str(), 0700);
    WriteSettings(appdata + "/Ostrada/PushScan/pushscan_settings.dat", out);
    std::string output;
    ASSERT_EQ(ostrada::test::RunCommand(
                  std::string(OSTRADA_SOURCE_DIR) + "/scripts/stage-install '" + stage +
                      "' --driver sane --monitor --build '" + OSTRADA_BUILD_DIR +
                      "' 'Setting Folder=/Ostrada' "
                      "'Setting Path=/Ostrada/PushScan/' 2>&1",
                  &output),
              0)
        << output;
    struct stat st {};
    ASSERT_EQ(::lstat((stage + "/windows/twain_32/Zendrova/Tidewatch").c_str(), &st), 0);

    auto& env = box.Env();
    env.erase("OSTRADA_AGENT"); // the monitor finds the agent beside itself
    env["WINDIR"] = stage + "/windows";
    env["APPDATA"] = appdata;
    env["OSTRADA_TRACE"] = box.Root() + "/trace.log";
    env["QT_QPA_PLATFORM"] = "offscreen";
    env.erase("DISPLAY");

    // Any launch of the agent starts the monitor; -UNI does nothing else here. (Never as root:
    // the agent starts no monitor then; the command runs as the test user.)
    const std::string agent = stage + "/ostrada-pushscanner";
    ASSERT_EQ(ostrada::test::RunCommand(box.Command(agent) + " -UNI 2>&1", &output), 0) << output;
    ASSERT_TRUE(box.WaitForLog("watching ostradabtn:0: buttons email, scan", 15000))
        << ostrada::test::ReadTextFile(box.LogPath());
    // The monitor's process id, from its log lines.
    const std::string first = box.LogLines().front();
    const auto at = first.find("ostrada-monitor[");
    ASSERT_NE(at, std::string::npos);
    const pid_t monitor = std::atoi(first.c_str() + at + 16);
    ASSERT_GT(monitor, 0);

    box.WriteState("log", ""); // the backend's opens and closes
    const long long pressedAt = NowNs();
    box.Press("scan");
    ASSERT_TRUE(box.WaitForLog("press: ostradabtn:0 scan", 5000));
    std::printf("press seen by the monitor after %.1f ms\n",
                static_cast<double>(NowNs() - pressedAt) / 1e6);
    ASSERT_TRUE(box.WaitForLog("the job for ostradabtn:0 ended (exit status 0)", 120000))
        << ostrada::test::ReadTextFile(box.LogPath())
        << ostrada::test::ReadTextFile(box.Root() + "/trace.log");
    const auto files = FilesIn(out);
    ASSERT_EQ(files.size(), 1u) << ostrada::test::ReadTextFile(box.Root() + "/trace.log");
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".pdf");
    ASSERT_EQ(ostrada::test::RunCommand("pdfinfo '" + out + "/" + files[0] + "' 2>&1", &output), 0)
        << output;
    const auto pages = output.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << output;
    EXPECT_EQ(std::atoi(output.c_str() + pages + 6), 1) << output;

    // A job started by hand (not by the monitor): its SANE helper holds the device lock, so
    // the monitor's polls in that time (the page's start takes 1.5 s) find the device in use.
    box.WriteState("start-delay", "1500\n");
    ASSERT_EQ(ostrada::test::RunCommand(
                  box.Command(agent) + " -PUSH_PARAM ostradabtn:0 220200 2>&1", &output),
              0)
        << output;
    EXPECT_EQ(FilesIn(out).size(), 2u);
    EXPECT_TRUE(box.WaitForLog("ostradabtn:0: in use, not polled", 1))
        << ostrada::test::ReadTextFile(box.LogPath())
        << ostrada::test::ReadTextFile(box.State("log"));

    // While a job had the device open, the monitor's poller never opened it.
    std::vector<pid_t> pollers;
    for (const auto& line : box.LogLines())
        if (const auto mark = line.find("poller started (pid "); mark != std::string::npos)
            pollers.push_back(std::atoi(line.c_str() + mark + 20));
    ASSERT_FALSE(pollers.empty());
    bool jobOpen = false, jobSeen = false;
    std::string backendLog = ostrada::test::ReadTextFile(box.State("log"));
    std::istringstream events(backendLog);
    std::string what;
    pid_t who = 0;
    while (events >> what >> who) {
        const bool poller = std::find(pollers.begin(), pollers.end(), who) != pollers.end();
        if (!poller && what == "open") {
            jobOpen = jobSeen = true;
        } else if (!poller && what == "close") {
            jobOpen = false;
        } else if (poller && what == "open") {
            EXPECT_FALSE(jobOpen) << "the poller opened the device during the job\n" << backendLog;
        }
    }
    EXPECT_TRUE(jobSeen) << backendLog;
    EXPECT_FALSE(jobOpen) << backendLog; // every job closed the device

    ::kill(monitor, SIGTERM);
    for (int i = 0; i < 500 && Alive(monitor); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(monitor));
    EXPECT_TRUE(box.WaitForLog("stopped", 2000));
}

// -INS and -UNI of the staged agent: silent, status 0, the binding installed for the user and
// removed again without a trace.
TEST(MonitorE2e, RegistrationThroughTheAgent) {
    Sandbox box;
    const std::string stage = box.Root() + "/install";
    const std::string home = box.Root() + "/home";
    const std::string scanbd = box.Root() + "/scanbd";
    std::string output;
    ASSERT_EQ(ostrada::test::RunCommand(std::string(OSTRADA_SOURCE_DIR) +
                                            "/scripts/stage-install '" + stage +
                                            "' --prefix KX --driver sane --monitor --build '" +
                                            OSTRADA_BUILD_DIR + "' 2>&1",
                                        &output),
              0)
        << output;
    ::mkdir(scanbd.c_str(), 0755);
    const std::string conf = "global {\n  user = saned\n}\n";
    ostrada::test::WriteTextFile(scanbd + "/scanbd.conf", conf);

    auto& env = box.Env();
    env["WINDIR"] = stage + "/windows";
    env["OSTRADA_TRACE"] = box.Root() + "/trace.log";
    env["OSTRADA_SCANBD_DIR"] = scanbd;
    env.erase("XDG_CONFIG_HOME");
    // Never as root: the agent starts no monitor then (the command runs as the test user).
    const std::string command = box.Command(stage + "/ostrada-pushscanner");

    ASSERT_EQ(ostrada::test::RunCommand(command + " -ins 2>&1", &output), 0);
    EXPECT_EQ(output, ""); // silent
    const std::string entry =
        ostrada::test::ReadTextFile(home + "/.config/autostart/ostrada-monitor.desktop");
    EXPECT_NE(entry.find("Exec=\"" + stage + "/KXTidewatch\""), std::string::npos) << entry;
    EXPECT_NE(ostrada::test::ReadTextFile(scanbd + "/scanner.d/ostrada.conf")
                  .find("script = \"" + stage + "/ostrada-scanbd-action\""),
              std::string::npos);
    EXPECT_NE(ostrada::test::ReadTextFile(scanbd + "/scanbd.conf").find("include("),
              std::string::npos);
    EXPECT_EQ(ostrada::test::RunCommand("desktop-file-validate '" + home +
                                            "/.config/autostart/ostrada-monitor.desktop' 2>&1",
                                        &output),
              0)
        << output;

    ASSERT_EQ(ostrada::test::RunCommand(command + " -UNI 2>&1", &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ostrada::test::ReadTextFile(scanbd + "/scanbd.conf"), conf);
    std::string left;
    ostrada::test::RunCommand("cd '" + home + "' && find . -mindepth 1", &left);
    EXPECT_EQ(left, "");
    ostrada::test::RunCommand("cd '" + scanbd + "' && find . -mindepth 1", &left);
    EXPECT_EQ(left, "./scanbd.conf\n");

    // Each launch started the monitor (the prefixed one); it is ended here.
    ASSERT_TRUE(box.WaitForLog("ostrada-monitor[", 10000));
    for (const auto& line : box.LogLines()) {
        const auto at = line.find("ostrada-monitor[");
        const pid_t pid = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 16);
        if (pid > 0 && Alive(pid))
            ::kill(pid, SIGTERM);
    }
}

} // namespace
} // namespace ostrada::monitor::test
