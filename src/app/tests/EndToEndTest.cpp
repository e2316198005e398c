// The built executable in a staged installation: a -PUSH_PARAM launch decodes its command
// into the job, refusals say why, the exit status tells the outcome, and --help and --version
// answer. Everything the agent touches lies in a TempDir.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "intake/Settings.h"
#include "platform/fs.h"

namespace ostrada::app {
namespace {

using test::TempDir;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bin = OSTRADA_BIN_DIR;
        ASSERT_TRUE(platform::FileExists(bin + "/simlld.so"))
            << "the simulator driver simlld.so is not built (build the whole project)";
        const std::string build = platform::ParentFolder(bin);
        std::string out;
        ASSERT_EQ(test::RunCommand(std::string(OSTRADA_SOURCE_DIR) + "/scripts/stage-install " +
                                       Install() + " --driver sim --build " + build +
                                       " 'Setting Folder=/Korvid' "
                                       "'Setting Path=/Korvid/PushScan/' 2>&1",
                                   &out),
                  0)
            << out;
        for (const char* sub : {"home", "appdata", "tmp", "run", "scans"})
            ASSERT_TRUE(platform::CreateFolderTree(tmp_ / sub));
        ASSERT_TRUE(platform::CreateFolderTree(tmp_ / "appdata/Korvid/PushScan"));
        WriteSettings(tmp_ / "scans");
    }
    std::string Install() const { return tmp_ / "install"; }
    std::string TraceFile() const { return tmp_ / "trace.log"; }
    void WriteSettings(const std::string& folder) {
        ASSERT_TRUE(intake::SaveSettingsFile(tmp_ / "appdata/Korvid/PushScan/pushscan_settings.dat",
                                             0, 0, folder));
    }
    // The environment and command line of a run of the staged agent.
    std::string Command(const std::string& args, const std::string& trace) const {
        return "cd " + tmp_.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME" +
               " -u LC_ALL -u LC_MESSAGES -u TEMP -u TMPDIR LANG=C HOME=" + (tmp_ / "home") +
               " APPDATA=" + (tmp_ / "appdata") + " TMP=" + (tmp_ / "tmp") +
               " XDG_RUNTIME_DIR=" + (tmp_ / "run") + " WINDIR=" + Install() + "/windows" +
               " OSTRADA_TRACE=" + trace + " " + Install() + "/ostrada-pushscanner " + args;
    }
    // Runs the staged agent; returns its exit status, standard error in *err and standard
    // output in *out.
    int Run(const std::string& args, std::string* err, std::string* out = nullptr) {
        platform::RemoveFile(TraceFile());
        const std::string command = Command(args, TraceFile()) + " 2>" + (tmp_ / "stderr.txt") +
                                    " >" + (tmp_ / "stdout.txt") + " </dev/null";
        const int status = test::RunCommand(command);
        *err = platform::FileExists(tmp_ / "stderr.txt") ? test::ReadTextFile(tmp_ / "stderr.txt")
                                                         : std::string();
        if (out)
            *out = platform::FileExists(tmp_ / "stdout.txt")
                       ? test::ReadTextFile(tmp_ / "stdout.txt")
                       : std::string();
        return status;
    }
    std::string Scenario(const std::string& body) {
        const std::string path = tmp_ / "scenario.ini";
        test::WriteTextFile(path, "[scan]\n" + body + "\n");
        return "sim:" + path;
    }
    std::string Trace() const {
        return platform::FileExists(TraceFile()) ? test::ReadTextFile(TraceFile()) : std::string();
    }
    TempDir tmp_;
};

TEST_F(EndToEnd, PushParamDecodesTheJob) {
    std::string err, out;
    EXPECT_EQ(Run("-PUSH_PARAM sim 000200", &err, &out), 0) << err;
    // One line names what was saved: the one PDF file.
    EXPECT_EQ(out.rfind("ostrada: 1 page saved to " + (tmp_ / "scans") + "/img-", 0), 0u) << out;
    EXPECT_NE(out.find("-001.pdf\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\nthe pushscan width=620 and height=876, (9921,14031), res =75, "
                         "source is=0, colormode \n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Exit application"), std::string::npos) << trace;
}

TEST_F(EndToEnd, RefusalsTraceTheirOwnLine) {
    struct Row {
        std::string args;
        const char* line;
        const char* reason;
    };
    const Row rows[] = {
        {"-PUSH_PARAM sim 0002", "CMD line error", "ostrada: The push command is incomplete.\n"},
        {"-PUSH_PARAM sim 500200", "Scan Resolution error",
         "ostrada: The push command names an unknown resolution.\n"},
        {"-PUSH_PARAM sim 030200", "color error",
         "ostrada: The push command names an unknown colour mode.\n"},
        {"-PUSH_PARAM " + std::string(260, 'd') + " 000200", "Invalid device path.",
         "ostrada: The device path is too long: it may have at most 259 characters.\n"},
        {"/StiDevice:nosuch /StiEvent:{x}", "CMD line error",
         "ostrada: The still-image device is unknown: no push command is stored for it.\n"},
    };
    for (const Row& row : rows) {
        std::string err, out;
        // Refused: exit status 2, the reason on standard error, nothing on standard output.
        EXPECT_EQ(Run(row.args, &err, &out), 2) << err;
        EXPECT_EQ(err, row.reason) << row.args;
        EXPECT_EQ(out, "") << row.args;
        const std::string trace = Trace();
        EXPECT_NE(trace.find(std::string("\n") + row.line + "\n"), std::string::npos)
            << row.args << "\n"
            << trace;
        EXPECT_EQ(trace.find("the pushscan width="), std::string::npos) << row.args;
    }
}

TEST_F(EndToEnd, MissingSaveFolderShowsItsText) {
    WriteSettings(tmp_ / "gone");
    std::string err;
    EXPECT_EQ(Run("-PUSH_PARAM sim 000200", &err), 2);
    EXPECT_NE(err.find("ostrada: The folder for scanned files does not exist"), std::string::npos)
        << err;
    // The message names the folder it is about.
    EXPECT_NE(err.find("\n" + (tmp_ / "gone") + "\n"), std::string::npos) << err;
    EXPECT_EQ(Trace().find("the pushscan width="), std::string::npos);
}

// A job that ran: 0 when it saved what was asked (the line names the folder of its several
// files), 1 when it failed.
TEST_F(EndToEnd, ExitStatusTellsTheOutcome) {
    std::string err, out;
    // 75 dpi grey A4 TIFF from the feeder, multi-page: three files.
    EXPECT_EQ(Run("-PUSH_PARAM " + Scenario("pages=3") + " 010010", &err, &out), 0) << err;
    EXPECT_EQ(out, "ostrada: 3 pages saved to " + (tmp_ / "scans") + "/\n");
    // The device does not open: the error is told, the status is 1, nothing is saved.
    EXPECT_EQ(Run("-PUSH_PARAM " + Scenario("fail_open=3") + " 010010", &err, &out), 1);
    EXPECT_NE(err.find("ostrada: The scanner is busy"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    // A device that does not open with a code of no text of its own: the message names it.
    const std::string device = Scenario("fail_open=201");
    EXPECT_EQ(Run("-PUSH_PARAM " + device + " 010010", &err, &out), 1);
    EXPECT_NE(err.find("ostrada: The scanner " + device + " could not be opened."),
              std::string::npos)
        << err;
    // After the first page the general text stays: the device is not what is wrong.
    EXPECT_EQ(Run("-PUSH_PARAM " + Scenario("fail_read=1:5:12") + " 010010", &err, &out), 1);
    EXPECT_NE(err.find("ostrada: The scan failed. Please check the scanner"), std::string::npos)
        << err;
}

TEST_F(EndToEnd, HelpAndVersionAnswerWithoutStartingAnything) {
    std::string err, out;
    EXPECT_EQ(Run("--help", &err, &out), 0) << err;
    EXPECT_EQ(out.rfind("Usage: ostrada-pushscanner ", 0), 0u) << out;
    EXPECT_NE(out.find("Exit status: 0"), std::string::npos) << out;
    EXPECT_EQ(err, "");
    // Answered before anything was read, loaded or started: not even the command line is
    // traced, nor the language module's path.
    EXPECT_EQ(Trace().find("--help"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("kvrcenus.so"), std::string::npos) << Trace();
    EXPECT_EQ(Run("--version", &err, &out), 0) << err;
    EXPECT_EQ(out, std::string("ostrada-pushscanner ") + OSTRADA_VERSION + "\n");
}

// An unknown option or a wrong number of arguments: the usage with what was wrong, status 2,
// and nothing started (no settings dialog, no job, no monitor).
TEST_F(EndToEnd, AWrongCommandLineGetsTheUsageAndStatusTwo) {
    const struct {
        const char* args;
        const char* problem;
    } rows[] = {
        {"-h", "unknown option '-h'"},
        {"--verbose", "unknown option '--verbose'"},
        {"scan", "unknown option 'scan'"},
        {"-PUSH_PARAM sim", "-PUSH_PARAM takes a device and digits (1 argument given)"},
        {"-PUSH_PARAM sim 000200 extra",
         "-PUSH_PARAM takes a device and digits (3 arguments given)"},
        {"-INS now", "-INS takes no argument"},
        {"--buttons x", "--buttons takes no argument"},
    };
    for (const auto& row : rows) {
        std::string err, out;
        EXPECT_EQ(Run(row.args, &err, &out), 2) << row.args;
        EXPECT_EQ(err.rfind(std::string("ostrada-pushscanner: ") + row.problem + "\nUsage: ", 0),
                  0u)
            << row.args << "\n"
            << err;
        EXPECT_EQ(out, "") << row.args;
        EXPECT_EQ(err.find("settings dialog"), std::string::npos) << row.args;
        EXPECT_EQ(Trace().find("the pushscan width="), std::string::npos) << row.args;
    }
    // Without a display the buttons window says where the buttons are kept.
    std::string err, out;
    EXPECT_EQ(Run("--buttons", &err, &out), 0) << err;
    EXPECT_NE(err.find("the scanner buttons window needs a display"), std::string::npos) << err;
    EXPECT_NE(err.find("buttons.ini"), std::string::npos) << err;
}

TEST_F(EndToEnd, MissingLanguageModuleIsNamedOnStandardError) {
    ASSERT_TRUE(platform::RemoveFile(Install() + "/kvrcenus.so"));
    std::string err;
    EXPECT_EQ(Run("-PUSH_PARAM sim 000200", &err), 1);
    EXPECT_EQ(
        err.rfind("ostrada: cannot load the language module " + Install() + "/kvrcenus.so", 0), 0u)
        << err;
    EXPECT_NE(Trace().find("m_hResourceHandle =0 ;GetLastError:2"), std::string::npos);
}

// Standard error a pipe whose reader has gone: every trace line fails to be written, and the
// job still runs to its end and saves its page.
TEST_F(EndToEnd, ClosedStandardErrorDoesNotEndTheJob) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::string command = Command("-PUSH_PARAM sim 000200", "-");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::size_t pdfs = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_ / "scans"))
        pdfs += e.path().extension() == ".pdf";
    EXPECT_EQ(pdfs, 1u);
}

} // namespace
} // namespace ostrada::app
