#include "platform/crash.h"

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

std::vector<std::string> DumpFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".dmp")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// The name the handler should give, for a calendar time and a fixed offset east of UTC.
std::string ExpectedName(time_t t, long offsetSeconds) {
    t += offsetSeconds;
    tm parts{};
    ::gmtime_r(&t, &parts);
    char name[64];
    std::strftime(name, sizeof name, "KorvidXXXXPushScan_%Y%m%d-%H%M%S.dmp", &parts);
    return name;
}

struct CrashCase {
    const char* what;
    int signal;
    const char* tz;
    long offsetSeconds;
};

TEST(Crash, FatalSignalWritesAPrivateDumpAndEndsTheProcess) {
    const CrashCase cases[] = {
        {"bad pointer", SIGSEGV, "UTC0", 0},
        {"abort", SIGABRT, "XST-5:30", 5 * 3600 + 1800}, // 5:30 east of UTC
        {"bus", SIGBUS, "YST8", -8 * 3600},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string folder = dir.path() + "/";
        const time_t before = ::time(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("TZ", c.tz, 1);
            ::tzset();
            InstallCrashHandler(folder.c_str(), "KorvidXXXXPushScan");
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
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const time_t after = ::time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;

        const auto dumps = DumpFiles(dir.path());
        ASSERT_EQ(dumps.size(), 1u) << c.what;
        std::vector<std::string> allowed;
        for (time_t t = before; t <= after; ++t)
            allowed.push_back(ExpectedName(t, c.offsetSeconds));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), dumps[0]), allowed.end())
            << c.what << ": " << dumps[0] << " vs " << allowed.front();

        const std::string path = dir / dumps[0];
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = test::ReadTextFile(path);
        EXPECT_NE(text.find("signal " + std::to_string(c.signal)), std::string::npos) << text;
        EXPECT_NE(text.find("\n[maps]\n"), std::string::npos);
        EXPECT_NE(text.find("[stack]\n"), std::string::npos);
        if (c.signal == SIGSEGV) {
            EXPECT_NE(text.find("address 0x0000000000000010"), std::string::npos) << text;
#if defined(__x86_64__)
            EXPECT_NE(text.find("\nrip 0x"), std::string::npos);
#endif
        }
    }
}

} // namespace
} // namespace ostrada::platform
