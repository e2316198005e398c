/*
 * Forks children that die by a real signal and checks what they leave in the dump folder. The
 * first test crashes in the forked child itself with the debugger turned off and expects a single
 * text record. The second execs the probe program, expects a compressed core beside the record and
 * lets gdb read the stacks from it. The third plants old files and checks which of them installing
 * the handler removes. InstallCrashHandler is called only in children, so the test process keeps
 * its own signal handling and core filter; the parent learns the outcome from waitpid and from the
 * files.
 */
#include "platform/crash.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/crash_internal.h"

namespace ostrada::platform {
namespace {

// The files of `folder` (hidden ones too), sorted.
std::vector<std::string> DumpFiles(const std::string& folder) {
    // A folder that cannot be opened gives an empty list, so a dump that was never written shows
    // up as a wrong count.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The name the handler should give, for a calendar time and a fixed offset east of UTC.
std::string ExpectedName(time_t t, long offsetSeconds) {
    // Adding the offset first and then formatting as UTC gives the zone's wall clock without
    // changing TZ in the test process: with 19800 seconds, 04:00:00 UTC is formatted as 09:30:00.
    t += offsetSeconds;
    tm parts{};
    ::gmtime_r(&t, &parts);
    char name[64];
    std::strftime(name, sizeof name, "KorvidXXXXPushScan_%Y%m%d-%H%M%S.txt", &parts);
    return name;
}

// One way to die, and the time zone it happens in. `offsetSeconds` must say the same as `tz`, but
// with the opposite sign, since a POSIX zone string counts hours west of UTC: "XST-5:30" goes with
// +19800 and "YST8" with -28800.
struct CrashCase {
    const char* what;
    int signal;
    const char* tz;
    long offsetSeconds;
};

// Without a debugger (none installed, or tracing refused) the dump is the text record alone.
TEST(Crash, WithoutADebuggerATextRecordIsWrittenAndTheProcessEnds) {
    // One zone is UTC, one lies a half hour off to the east and one is west, so a name made from
    // UTC, from whole hours or with the sign reversed fails in at least one case.
    const CrashCase cases[] = {
        {"bad pointer", SIGSEGV, "UTC0", 0},
        {"abort", SIGABRT, "XST-5:30", 5 * 3600 + 1800}, // 5:30 east of UTC
        {"bus", SIGBUS, "YST8", -8 * 3600},
    };
    for (const auto& c : cases) {
        test::TempDir top;
        // The dump folder is made at the crash, with the folders above it.
        const std::string dumpDir = top / "cache/ostrada/crash";
        const std::string folder = dumpDir + "/";
        // This time and `after` enclose the crash, whose exact second the parent cannot know.
        const time_t before = ::time(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("TZ", c.tz, 1);
            ::tzset();
            // The zone is already set here, so the expected name holds whether the handler looks
            // at the zone now or at the crash.
            InstallCrashHandler(folder.c_str(), "KorvidXXXXPushScan");
            detail::SetCrashDebugger(nullptr);
            if (c.signal == SIGSEGV) {
                // An address the compiler cannot see, so it neither warns nor drops the store.
                volatile std::uintptr_t bad = 16;
                *reinterpret_cast<volatile int*>(bad) = 1;
            } else if (c.signal == SIGABRT) {
                std::abort();
            } else {
                ::raise(c.signal);
            }
            ::_exit(0);
        }
        // A child that survives its crash reaches _exit(0) and then fails the WIFSIGNALED check;
        // the handler must let the original signal end the process.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const time_t after = ::time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;

        const auto dumps = DumpFiles(dumpDir);
        ASSERT_EQ(dumps.size(), 1u) << c.what;
        // One name for each second the crash may have fallen in: if `before` is 100 and `after` is
        // 102, three names are allowed.
        std::vector<std::string> allowed;
        for (time_t t = before; t <= after; ++t)
            allowed.push_back(ExpectedName(t, c.offsetSeconds));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), dumps[0]), allowed.end())
            << c.what << ": " << dumps[0] << " vs " << allowed.front();

        const std::string path = dumpDir + "/" + dumps[0];
        struct stat folderStat {};
        ASSERT_EQ(::stat(dumpDir.c_str(), &folderStat), 0);
        // Only the owner may enter the folder, and only the owner may read the record. The mask
        // removes the file type bits that st_mode also carries.
        EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = test::ReadTextFile(path);
        EXPECT_NE(text.find("signal " + std::to_string(c.signal)), std::string::npos) << text;
        // The maps heading must stand on a line of its own, while "[stack]" need only end a line.
        EXPECT_NE(text.find("\n[maps]\n"), std::string::npos);
        EXPECT_NE(text.find("[stack]\n"), std::string::npos);
        if (c.signal == SIGSEGV) {
            // The bad pointer 16 is 0x10, written with sixteen hex digits.
            EXPECT_NE(text.find("address 0x0000000000000010"), std::string::npos) << text;
#if defined(__x86_64__)
            EXPECT_NE(text.find("\nrip 0x"), std::string::npos);
#endif
        }
    }
}

// --- ELF core through gdb ---------------------------------------------------------------------

constexpr const char* kGdb = "/usr/bin/gdb";

// One run of the probe. `where` must be a word that crash_probe compares against; for another word
// it returns 1 and the case fails because no signal ended it. `function` is searched for as plain
// text in gdb's output, so it has to follow a renaming in the probe.
struct CoreCase {
    const char* what;
    const char* where; // crash_probe's second argument
    int signal;
    const char* function; // the crashing function the debugger must name
};

TEST(Crash, DumpIsACoreThatGdbOpensWithEveryThreadsStack) {
    // A machine without gdb fails this test instead of skipping it.
    ASSERT_EQ(::access(kGdb, X_OK), 0) << "gdb is needed (scripts/packages.txt)";
    const std::string exe = CRASH_PROBE;
    const CoreCase cases[] = {
        {"bad pointer in the scan worker", "worker", SIGSEGV, "CrashInScanWorker"},
        {"abort in a helper thread", "helper", SIGABRT, "CrashInHelperThread"},
        {"stack overflow in a helper thread", "overflow", SIGSEGV, "OverflowTheStack"},
        {"bad pointer on the main thread", "main", SIGSEGV, "CrashOnMainThread"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string folder = dir.path() + "/";
        // The crashing program is built without sanitizers (see crash_probe.cpp).
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(CRASH_PROBE, CRASH_PROBE, folder.c_str(), c.where, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A failed exec ends with 127, and a probe that did not crash with 1 or 2. These are
        // ordinary exits, so the case stops here before any file is looked at.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;

        // The compressed core and the text record of the same moment, nothing half-written
        // beside them.
        const std::vector<std::string> all = DumpFiles(dir.path());
        ASSERT_EQ(all.size(), 2u) << c.what << ": " << ::testing::PrintToString(all);
        // The list is sorted and both names share a stem, so ".dmp.gz" comes before ".txt" and the
        // core is the first entry.
        const std::string& name = all[0];
        EXPECT_EQ(name.rfind("KorvidXXXXPushScan_", 0), 0u) << name;
        // The date in the sample name serves only for its length; the time itself is not compared
        // here.
        EXPECT_EQ(name.size(), std::string("KorvidXXXXPushScan_20240105-093012.dmp.gz").size());
        // Seven is the length of ".dmp.gz"; what remains is the stem the record must share.
        EXPECT_EQ(all[1], name.substr(0, name.size() - 7) + ".txt");
        for (const std::string& file : all) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << " " << file;
        }
        // The unpacked core goes into the same folder, which is why the listing and its count come
        // first.
        const std::string path = dir / "core";
        ASSERT_EQ(test::RunCommand("gzip -dc '" + (dir / name) + "' > '" + path + "'"), 0);
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        EXPECT_EQ(test::ReadTextFile(path).substr(0, 4), "\x7f"
                                                         "ELF")
            << c.what;

        std::string out;
        // The executable supplies the function names and the core supplies the stacks. -nx keeps
        // the user's gdb settings out, and 2>&1 brings gdb's complaints into `out`, where the last
        // check looks for one.
        test::RunCommand(std::string(kGdb) + " -nx -batch -ex 'thread apply all bt' '" + exe +
                             "' '" + path + "' 2>&1",
                         &out);
        EXPECT_NE(out.find(c.function), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("BystanderWaits"), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("is not a core dump"), std::string::npos) << out;
    }
}

// Installing keeps the newest three cores and twenty text records of the stem, and removes
// the older ones and dumps left half-written long ago; other files stay. The kernel's filter
// leaves file-backed and shared mappings out of every core.
TEST(Crash, InstallingKeepsOnlyTheNewestDumpsAndFiltersTheCore) {
    test::TempDir dir;
    const std::string folder = dir.path() + "/";
    std::vector<std::string> expected;
    // Thirty records, numbered 10 to 39, of which the twenty from 20 on stay. Numbers above 31 are
    // no real days, but they keep the names in rising order.
    for (int i = 10; i < 40; ++i) {
        const std::string stem = "KorvidXXXXPushScan_202401" + std::to_string(i) + "-000000";
        test::WriteTextFile(folder + stem + ".txt", "record");
        if (i >= 20)
            expected.push_back(stem + ".txt");
        // Six cores, at 10, 15, 20, 25, 30 and 35, of which the last three stay. The tens are
        // compressed and the others plain, so both forms must count towards the same limit of
        // three.
        if (i % 5 == 0) {
            test::WriteTextFile(folder + stem + (i % 10 ? ".dmp" : ".dmp.gz"), "core");
            if (i >= 25)
                expected.push_back(stem + (i % 10 ? ".dmp" : ".dmp.gz"));
        }
    }
    test::WriteTextFile(folder + "KorvidXXXXPushScan_20240101-000000.dmp.part", "old");
    // Age goes by the file's modification time, not by the date in its name: this file is made two
    // hours old, while the next one has an equally old name but was just written and stays.
    ASSERT_EQ(test::RunCommand("touch -d '2 hours ago' '" + folder +
                               "KorvidXXXXPushScan_20240101-000000.dmp.part'"),
              0);
    test::WriteTextFile(folder + "KorvidXXXXPushScan_20240102-000000.dmp.part", "being written");
    test::WriteTextFile(folder + "notes.txt", "the user's");
    expected.push_back("KorvidXXXXPushScan_20240102-000000.dmp.part");
    expected.push_back("notes.txt");
    std::sort(expected.begin(), expected.end());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallCrashHandler(folder.c_str(), "KorvidXXXXPushScan");
        // The kernel prints the mask in hex without a prefix, hence base 16. The child reports a
        // wrong mask as exit code 3, since a failed gtest check in a forked child would not reach
        // the parent.
        const std::string filter = test::ReadTextFile("/proc/self/coredump_filter");
        ::_exit(std::stoul(filter, nullptr, 16) == 0x31 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "coredump_filter not set";
    // Comparing the whole list catches a file removed too many as well as one left behind.
    EXPECT_EQ(DumpFiles(dir.path()), expected);
}

} // namespace
} // namespace ostrada::platform
