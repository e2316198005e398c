// Start-up: the dispatch table, the companions (push monitor, registration library), the
// single-instance guard of the settings dialog and a missing resource module.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AgentTestEnv.h"
#include "app/COstradaApp.h"
#include "app/Companions.h"
#include "common/InstallIni.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "ui/CProgressDlg.h"

namespace ostrada::app {
namespace {

using test::AgentTestEnv;
using test::TraceCapture;

// Checks SelectLaunchMode alone, without starting an agent. -INS, -UNI and -PUSH_PARAM match as
// whole words in any case and want an exact element count, the /STIDEVICE switch matches as a
// prefix in any case, and the double-dash words match only as spelled. What fits none of these
// falls to Usage.
TEST(LaunchModes, DispatchTable) {
    struct Row {
        std::vector<const char*> argv;
        LaunchMode mode;
    };
    // Rows hold bare pointers, so this string is a named local that outlives them. At 300
    // characters it checks that an overlong argument is refused like other unknown text.
    const std::string longArg(300, 'x');
    // Element counts include the program name: -PUSH_PARAM needs exactly four, so the rows with
    // two, three and five elements all expect Usage. --help still wins with a further argument
    // behind it, while -INS and -UNI do not allow one.
    const Row rows[] = {
        {{"agent"}, LaunchMode::SettingsDialog},
        {{"agent", "-INS"}, LaunchMode::Install},
        {{"agent", "-ins"}, LaunchMode::Install},
        {{"agent", "-Ins", "extra"}, LaunchMode::Usage},
        {{"agent", "-UNI"}, LaunchMode::Uninstall},
        {{"agent", "-uni"}, LaunchMode::Uninstall},
        {{"agent", "-INSX"}, LaunchMode::Usage},
        {{"agent", "-UNI", "x"}, LaunchMode::Usage},
        {{"agent", "/STIDEVICE:dev"}, LaunchMode::StillImage},
        {{"agent", "/stidevice:dev", "/StiEvent:x"}, LaunchMode::StillImage},
        {{"agent", "/StiDeviceWhatever"}, LaunchMode::StillImage},
        {{"agent", "/STIDEVICE"}, LaunchMode::StillImage},
        {{"agent", "/STIDEVIC"}, LaunchMode::Usage},
        {{"agent", "-PUSH_PARAM", "sim", "000200"}, LaunchMode::PushParam},
        {{"agent", "-push_param", "sim", "000200"}, LaunchMode::PushParam},
        {{"agent", "-PUSH_PARAM", "sim"}, LaunchMode::Usage},
        {{"agent", "-PUSH_PARAM"}, LaunchMode::Usage},
        {{"agent", "-PUSH_PARAM", "sim", "000200", "x"}, LaunchMode::Usage},
        {{"agent", "/RESTART"}, LaunchMode::Usage},
        {{"agent", longArg.c_str()}, LaunchMode::Usage},
        {{"agent", "--buttons"}, LaunchMode::Buttons},
        {{"agent", "--buttons", "x"}, LaunchMode::Usage},
        {{"agent", "--BUTTONS"}, LaunchMode::Usage},
        // The two questions every Linux program answers, as written; every other argument is
        // refused with the usage.
        {{"agent", "--help"}, LaunchMode::Help},
        {{"agent", "--help", "-INS"}, LaunchMode::Help},
        {{"agent", "--version"}, LaunchMode::Version},
        {{"agent", "--HELP"}, LaunchMode::Usage},
        {{"agent", "-h"}, LaunchMode::Usage},
        {{"agent", "--helpx"}, LaunchMode::Usage},
        {{"agent", "-help"}, LaunchMode::Usage},
        {{"agent", "--verbose"}, LaunchMode::Usage},
    };
    for (const Row& row : rows) {
        // These vectors carry no closing null pointer, so the selection has to stay within the
        // count it is given. The message guards argv[1] because the first row has only the program
        // name.
        EXPECT_EQ(SelectLaunchMode(static_cast<int>(row.argv.size()), row.argv.data()), row.mode)
            << (row.argv.size() > 1 ? row.argv[1] : "(none)") << " argc " << row.argv.size();
    }
}

// Runs the start-up routine as main() does.
int RunAgent(std::vector<std::string> args) {
    // The pointers refer to the strings of args, which is taken by value: they are writable and
    // stay valid until this function returns, after the app has finished.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The closing null matches what main() receives and is not counted, since the count below
    // comes from args and not from argv.
    argv.push_back(nullptr);
    // ExitInstance runs whatever InitInstance returned, and its result is the process's exit
    // status. The tests read 0, 1 or 2 from it, so a start that failed has to leave its status in
    // the app object in between.
    COstradaApp app;
    app.InitInstance(static_cast<int>(args.size()), argv.data());
    return app.ExitInstance();
}

// Each test gets its own fixture object and so its own env_, with an unprefixed resource module
// already in place. Tests that set a file prefix must install a module under the prefixed name
// too, or start-up ends before the step they examine.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env_.InstallModule("kvrcenus.so", "kvrcenus.so"));
        // The recording library reads this variable at each call, so it has to be set before an
        // agent runs. Without it the entries would still return 0 but leave no trace of having
        // been called.
        env_.Set("OSTRADA_TEST_APREG_LOG", env_ / "apreg.log");
    }
    // The log is created by the first recorded call, so a file that does not exist is reported as
    // empty text: no entry ran.
    std::string ApRegLog() const {
        return platform::FileExists(env_ / "apreg.log") ? test::ReadTextFile(env_ / "apreg.log")
                                                        : std::string();
    }
    // Puts a stub monitor where start-up looks for one. The prefix goes into the file name and
    // subFolder into the path; both may be empty, which gives the plain name directly below
    // Zendrova.
    void InstallMonitor(const std::string& subFolder, const std::string& prefix) {
        const std::string folder = env_ / ("windows/twain_32/Zendrova/" + subFolder);
        ASSERT_TRUE(platform::CreateFolderTree(folder));
        test::WriteTextFile(folder + "/" + prefix + "Tidewatch", "#!/bin/sh\n");
    }
    AgentTestEnv env_;
};

TEST_F(StartupTest, MissingResourceModuleEndsStartup) {
    // With this prefix the agent wants abckvrcenus.so, while SetUp installed only kvrcenus.so, so
    // the load fails although a module is there.
    env_.WriteIni("[TWAIN]\nFile Prefix=abc\n");
    // A monitor that could be started is needed here: otherwise the empty launch list below would
    // prove nothing about the failed start.
    InstallMonitor("abc", "abc");
    TraceCapture trace;
    EXPECT_EQ(RunAgent({env_.ExecutablePath(), "-INS"}), 1);
    EXPECT_TRUE(trace.HasLine(env_.InstallDir() + "/abckvrcenus.so")) << trace.Joined();
    // 2 is the system's error number for a file that does not exist, which tells this case from a
    // module that is there but cannot be loaded.
    EXPECT_TRUE(trace.HasLine("m_hResourceHandle =0 ;GetLastError:2")) << trace.Joined();
    EXPECT_FALSE(trace.Contains("Ostrada:ins out"));
    EXPECT_TRUE(env_.Launches().empty()) << "nothing runs after a failed start";
}

// The progress window's title comes from "Push UI Title" in the section of the UI language,
// looked up when a window is made; Vietnamese reads the section of its odd name.
TEST_F(StartupTest, ProgressTitleComesFromTheLanguageSection) {
    // The English texts stand in for the other languages' modules.
    ASSERT_TRUE(env_.InstallModule("kvrcenus.so", "kvrcvi.so"));
    ASSERT_TRUE(env_.InstallModule("kvrcenus.so", "kvrcde.so"));
    struct Row {
        const char* language;
        const char* expected;
    };
    // The expected titles differ per row, so a title left over from the previous row or read from
    // the wrong section shows up as a mismatch.
    const Row rows[] = {{"English", "Push Scan (en)"},
                        {"Vietnamese", "Quet day (vi)"},
                        {"German", ""}}; // no key in its section: an empty title
    // The INI is the same in every row. Its Registry value names the section of hklm.ini that
    // holds Language, so only that second file decides which title is found.
    for (const Row& row : rows) {
        env_.WriteIni(std::string("[TWAIN]\nRegistry=SOFTWARE\\Ostrada\n"
                                  "[English]\nPush UI Title=Push Scan (en)\n"
                                  "[VietnameseVietnamese]\nPush UI Title=Quet day (vi)\n"));
        test::WriteTextFile(env_ / "windows/hklm.ini",
                            std::string("[SOFTWARE\\Ostrada]\nLanguage=") + row.language + "\n");
        std::vector<std::string> args = {env_.ExecutablePath(), "-INS"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // RunAgent cannot be used here: the title has to be read between InitInstance and
        // ExitInstance, because the exit step takes its source away.
        COstradaApp app;
        app.InitInstance(static_cast<int>(args.size()), argv.data());
        EXPECT_EQ(ui::ProgressTitle(), row.expected) << row.language;
        app.ExitInstance();
        EXPECT_EQ(ui::ProgressTitle(), "") << "no title source after the exit step";
    }
}

TEST_F(StartupTest, UnloadableResourceModuleReportsItsError) {
    // Overwrites the module that SetUp installed, so the file is found but its content cannot be
    // loaded as a library.
    test::WriteTextFile(env_.InstallDir() + "/kvrcenus.so", "not a library");
    TraceCapture trace;
    EXPECT_EQ(RunAgent({env_.ExecutablePath()}), 1);
    EXPECT_TRUE(trace.Contains("m_hResourceHandle =0 ;GetLastError:")) << trace.Joined();
    // The number for a bad library is left open, but it must not be 0: a reported 0 would mean
    // that the error was lost before it was written to the trace.
    EXPECT_FALSE(trace.HasLine("m_hResourceHandle =0 ;GetLastError:0")) << trace.Joined();
    EXPECT_TRUE(env_.Ui().SettingsRuns().empty());
}

TEST_F(StartupTest, RegistrationModesCallTheLibraryAndStartTheMonitor) {
    // Installs the recording library under the name the agent looks for when the INI sets no
    // prefix. Its entries write to the log named in SetUp.
    ASSERT_TRUE(platform::CopyFileBytes(std::string(OSTRADA_TEST_APREG),
                                        env_.InstallDir() + "/ApReg.so", false));
    InstallMonitor("", "");
    struct Row {
        const char* arg;
        const char* entry;
        const char* trace;
    };
    const Row rows[] = {{"-ins", "DllRegisterServer", "Ostrada:ins out"},
                        {"-UNI", "DllUnregisterServer", "Ostrada:uni out"}};
    // Pins the answer to "not root" so that the monitor is started even where the tests themselves
    // run as root. The setting outlives the test's environment, so it is put back at the end.
    platform::SetRunningAsRootForTesting(false);
    for (const Row& row : rows) {
        // Each row starts with an empty log, since the library appends. The comparison with
        // exactly one line then also catches an entry called twice or the other entry called as
        // well.
        platform::RemoveFile(env_ / "apreg.log");
        // Both rows share one environment and its launch list keeps growing, so the row counts
        // from where the previous one stopped. The ASSERT on the new count also keeps back() below
        // from reading an empty list.
        const std::size_t launchesBefore = env_.Launches().size();
        TraceCapture trace;
        EXPECT_EQ(RunAgent({env_.ExecutablePath(), row.arg}), 0);
        EXPECT_EQ(ApRegLog(), std::string(row.entry) + "\n") << row.arg;
        EXPECT_TRUE(trace.HasLine(row.trace)) << trace.Joined();
        // The monitor starts in every mode, before the dispatch.
        ASSERT_EQ(env_.Launches().size(), launchesBefore + 1);
        // The double slash is expected: the empty prefix stands as a folder name between two
        // slashes, and again as nothing in front of Tidewatch.
        EXPECT_EQ(env_.Launches().back(), env_ / "windows/twain_32/Zendrova//Tidewatch");
        const auto lines = trace.Lines();
        // A line that is not found yields lines.end(), which is not less than any position, so a
        // missing search line fails the comparison as well as a late one. Both iterators must come
        // from the same copy of the lines.
        const auto found = std::find(lines.begin(), lines.end(), " find push monitor Path!");
        const auto out = std::find(lines.begin(), lines.end(), row.trace);
        EXPECT_LT(found, out) << trace.Joined();
        EXPECT_TRUE(env_.Ui().SettingsRuns().empty());
    }
    platform::SetRunningAsRootForTesting(std::nullopt);
}

// Run as root (-INS as scanbd's documentation asks, sudo -E), the agent does its work but never
// starts a push monitor: one would run as root whatever program a user's buttons file names.
TEST_F(StartupTest, AsRootNoMonitorIsStarted) {
    // A monitor is installed in the place where the previous test finds it, so being root is the
    // only reason left for not starting it.
    InstallMonitor("", "");
    platform::SetRunningAsRootForTesting(true);
    for (const char* arg : {"-INS", "-UNI"}) {
        const std::size_t launchesBefore = env_.Launches().size();
        TraceCapture trace;
        EXPECT_EQ(RunAgent({env_.ExecutablePath(), arg}), 0);
        EXPECT_EQ(env_.Launches().size(), launchesBefore) << arg;
        EXPECT_TRUE(trace.HasLine("running as root: the push monitor is not started"))
            << trace.Joined();
        // The search for the monitor is not even begun as root, so the check comes before the path
        // is looked up and not just before the launch.
        EXPECT_FALSE(trace.Contains("find push monitor Path")) << trace.Joined();
    }
    platform::SetRunningAsRootForTesting(std::nullopt);
}

// SetUp installs no registration library. The install branch still runs to its last trace line and
// the status stays 0, so a missing library does not count as a failure.
TEST_F(StartupTest, RegistrationLibraryMissingStillEndsNormally) {
    TraceCapture trace;
    EXPECT_EQ(RunAgent({env_.ExecutablePath(), "-INS"}), 0);
    EXPECT_TRUE(trace.HasLine("Ostrada:ins out")) << trace.Joined();
    EXPECT_EQ(ApRegLog(), "");
}

TEST_F(StartupTest, RegistrationLibraryCarriesThePrefix) {
    env_.WriteIni("[TWAIN]\nFile Prefix=abc\n");
    // Needed for both runs below: with the prefix set, start-up would end with status 1 if the
    // prefixed resource module were missing.
    ASSERT_TRUE(env_.InstallModule("kvrcenus.so", "abckvrcenus.so"));
    std::string path;
    // No library has been installed at this point, so the path is built from the folder and the
    // prefix without asking whether the file exists.
    GetApRegPath(&path);
    EXPECT_EQ(path, env_.InstallDir() + "/abcApReg.so");
    // An unprefixed library is not the family's.
    ASSERT_TRUE(platform::CopyFileBytes(std::string(OSTRADA_TEST_APREG),
                                        env_.InstallDir() + "/ApReg.so", false));
    EXPECT_EQ(RunAgent({env_.ExecutablePath(), "-INS"}), 0);
    EXPECT_EQ(ApRegLog(), "");
    ASSERT_TRUE(platform::CopyFileBytes(std::string(OSTRADA_TEST_APREG),
                                        env_.InstallDir() + "/abcApReg.so", false));
    EXPECT_EQ(RunAgent({env_.ExecutablePath(), "-INS"}), 0);
    // The log is not removed between the two runs. One line in all therefore means that the first
    // run, which had only the unprefixed library, added nothing.
    EXPECT_EQ(ApRegLog(), "DllRegisterServer\n");
}

TEST_F(StartupTest, SettingsDialogBehindSingleInstanceGuard) {
    // No argument opens the settings dialog; a wrong element count for -PUSH_PARAM is refused
    // with the usage and opens nothing.
    {
        TraceCapture trace;
        EXPECT_EQ(RunAgent({env_.ExecutablePath()}), 0);
        EXPECT_TRUE(trace.HasLine("Ostrada:show window")) << trace.Joined();
    }
    {
        TraceCapture trace;
        // Status 2 tells a refused command line from a dialog that ran or was held back by the
        // guard, both of which end with 0.
        EXPECT_EQ(RunAgent({env_.ExecutablePath(), "-PUSH_PARAM", "sim"}), 2);
        EXPECT_FALSE(trace.HasLine("Ostrada:show window")) << trace.Joined();
    }
    EXPECT_EQ(env_.Ui().SettingsRuns().size(), 1u);

    // Another instance holds the guard: this one ends without a window.
    bool exists = true;
    // exists starts as true, so the check below proves that Create set it and that the earlier
    // runs left no guard behind. The object holds the name until it is reset, which stands for a
    // second agent although both live in this process.
    auto other = platform::NamedMutex::Create(kSingleInstanceMutexName, &exists);
    ASSERT_TRUE(other);
    ASSERT_FALSE(exists);
    TraceCapture trace;
    EXPECT_EQ(RunAgent({env_.ExecutablePath()}), 0);
    // The trace line is written before the guard is consulted, so it appears even when no window
    // opens. Only the unchanged number of settings runs shows that the guard worked.
    EXPECT_TRUE(trace.HasLine("Ostrada:show window")) << trace.Joined();
    EXPECT_EQ(env_.Ui().SettingsRuns().size(), 1u);

    // Once it has gone, the dialog opens again.
    other.reset();
    EXPECT_EQ(RunAgent({env_.ExecutablePath()}), 0);
    EXPECT_EQ(env_.Ui().SettingsRuns().size(), 2u);
}

// Failed and NotRun share status 1, so a caller cannot tell them apart, while a refusal and a
// cancelled job have statuses of their own. Scripts may depend on these numbers, so a changed
// value is a changed interface.
TEST(ExitStatus, OneValuePerOutcome) {
    EXPECT_EQ(ExitStatusFor(transfer::JobOutcome::Saved), 0);
    EXPECT_EQ(ExitStatusFor(transfer::JobOutcome::Failed), 1);
    EXPECT_EQ(ExitStatusFor(transfer::JobOutcome::NotRun), 1);
    EXPECT_EQ(ExitStatusFor(transfer::JobOutcome::Refused), 2);
    EXPECT_EQ(ExitStatusFor(transfer::JobOutcome::Cancelled), 3);
}

TEST_F(StartupTest, LowerCaseStillImageSwitchSelectsTheLaunch) {
    TraceCapture trace;
    // The device has no stored values: the still-image launch refuses the job.
    EXPECT_EQ(RunAgent({env_.ExecutablePath(), "/stidevice:dev9", "/StiEvent:{x}"}), 2);
    // Status 2 is also what a usage refusal gives, so the status alone would not prove the mode.
    // This line does: the name behind the colon was taken from the switch and used.
    EXPECT_TRUE(trace.HasLine("DeviceName:dev9")) << trace.Joined();
    EXPECT_TRUE(env_.Ui().SettingsRuns().empty());
}

TEST(TidewatchPath, Candidates) {
    struct Row {
        const char* name;
        const char* pushScan;           // [PushScan] section body
        std::vector<std::string> files; // monitors present, below twain_32/Zendrova/
        const char* found;              // "" when none
    };
    // The order under test is the folder named by the prefix, then Push1, Push2 and so on. A
    // missing or empty number ends the search, which is why a monitor in two/ is not found without
    // a filled Push1, while a value that is refused is only passed over.
    const Row rows[] = {
        {"PrefixFolder", "", {"abc/abcTidewatch"}, "abc/abcTidewatch"},
        {"PushKeysInOrder", "Push1=one\nPush2=two\n", {"two/abcTidewatch"}, "two/abcTidewatch"},
        {"FirstWins", "Push1=one\n", {"abc/abcTidewatch", "one/abcTidewatch"}, "abc/abcTidewatch"},
        {"NoPush1", "Push2=two\n", {"two/abcTidewatch"}, ""},
        {"EmptyValueEnds", "Push1=\nPush2=two\n", {"two/abcTidewatch"}, ""},
        {"WindowsNameIsNotUsed", "", {"abc/abcTidewatch.exe"}, ""},
        {"NothingInstalled", "Push1=one\n", {}, ""},
        // A value that is not a plain folder name is skipped, the next one still counts.
        {"NoWayOut", "Push1=../../outside\n", {"../../outside/abcTidewatch"}, ""},
        {"NoWayOutThenNext",
         "Push1=a/../../b\nPush2=two\n",
         {"../b/abcTidewatch", "two/abcTidewatch"},
         "two/abcTidewatch"},
    };
    for (const Row& row : rows) {
        AgentTestEnv env;
        env.WriteIni(std::string("[TWAIN]\nFile Prefix=abc\n[PushScan]\n") + row.pushScan);
        const std::string base = env / "windows/twain_32/Zendrova/";
        for (const auto& f : row.files) {
            // The rows with ".." create their file too: "../../outside" lands in windows/outside.
            // The monitor really exists there, so an empty result means the value was refused and
            // not that nothing was found.
            ASSERT_TRUE(platform::CreateFolderTree(platform::ParentFolder(base + f)));
            test::WriteTextFile(base + f, "");
        }
        TraceCapture trace;
        // A value from before the call must not survive a search without a result: the rows that
        // find nothing expect an empty path, not this text.
        std::string path = "stale";
        const int result = GetTidewatchPath(env.IniPath(), &path);
        EXPECT_EQ(result != 0, *row.found != 0) << row.name;
        EXPECT_EQ(path, *row.found ? base + row.found : std::string()) << row.name;
        EXPECT_TRUE(trace.HasLine("GetTidewatchPath===>Enter")) << row.name;
        // The prefix folder's candidate is traced in every row, found or not, so the log shows
        // where the search began even when it ends with nothing.
        EXPECT_TRUE(trace.HasLine(base + "abc/abcTidewatch")) << row.name << trace.Joined();
    }
}

// The INI's file prefix names files beside the agent (the driver, resources, registration
// library): only a plain name is used, so "../" never loads code from outside the installation.
TEST(InstallIniNames, FilePrefixIsAPlainName) {
    // Dots are allowed inside a name, as in "ab.c". A slash anywhere, or a value that is just "."
    // or "..", turns the prefix into an empty one, so the agent goes on with unprefixed names.
    const std::pair<const char*, const char*> rows[] = {
        {"abc", "abc"}, {"../evil", ""}, {"a/b", ""},      {"..", ""},
        {".", ""},      {"/etc/x", ""},  {"ab.c", "ab.c"},
    };
    for (const auto& [value, used] : rows) {
        AgentTestEnv env;
        env.WriteIni(std::string("[TWAIN]\nFile Prefix=") + value + "\n");
        TraceCapture trace;
        EXPECT_EQ(::ostrada::GetFilePrefix(env.IniPath()), used) << value;
        // The trace line has to appear exactly when a value was dropped. This works because no row
        // has an empty value to begin with, so an empty result always means a refusal.
        EXPECT_EQ(trace.Contains("not a plain file name"), *used == 0) << value;
    }
}

} // namespace
} // namespace ostrada::app
