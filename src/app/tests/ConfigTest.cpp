// Installation configuration: the INI path rule, every flag and default with its trace, and
// the resource module path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AgentTestEnv.h"
#include "app/InstallConfig.h"
#include "platform/paths.h"

namespace ostrada::app {
namespace {

using test::AgentTestEnv;
using test::TraceCapture;

// The INI's name is the executable's file name without its last 12 characters:
// "ostrada-pushscanner" has 19, which leaves "ostrada". A name of 12 characters or fewer leaves
// nothing before ".ini".
TEST(InstallIniPath, NamedAfterTheExecutable) {
    AgentTestEnv env;
    const std::string windows = env / "windows";
    struct Row {
        std::optional<std::string> exe;
        std::string ini;
    };
    // The accented name is split into two literals because the letters after \xA9 would otherwise
    // be read as more hexadecimal digits. In the last row the path has no folder, and the result
    // is no INI path at all rather than a bare ".ini".
    const Row rows[] = {
        {"/opt/ostrada/ostrada-pushscanner", windows + "/ostrada.ini"},
        {"/opt/x/abcdefghijkl", windows + "/.ini"}, // 12 characters: nothing is left
        {"/opt/x/abcdefghijklm", windows + "/a.ini"},
        {"/opt/x/short", windows + "/.ini"},
        {"/opt/x/\xC3\xA9"
         "bcdefghijklm",
         windows + "/\xC3\xA9.ini"}, // counted in characters
        {"no-slash-at-all-here", ""},
    };
    for (const Row& row : rows) {
        platform::SetExecutablePathForTesting(row.exe);
        EXPECT_EQ(GetInstallIniPath(), row.ini) << row.exe.value_or("(none)");
    }
}

// Only WINDIR is removed here. The executable path is left as the test environment sets it, which
// is where "ostrada" in the expected name comes from.
TEST(InstallIniPath, WindowsDirectoryFallsBackToEtc) {
    AgentTestEnv env;
    env.Set("WINDIR", std::nullopt);
    EXPECT_EQ(GetInstallIniPath(), "/etc/ostrada.ini");
}

// One INI text with the profile and trace lines it must give. The cases fill the fields by
// position, so a new field in the middle would shift the values after it.
struct FlagCase {
    const char* name;
    const char* ini;
    // The five flags are 0 or 1, then come the two numbers: 0, 1, 0, 0, 0, -1, 72 expects only
    // isPlatformN set and both scanner defaults untouched.
    int c, n, belda, tavin, qm, gamma, threshold;
    std::vector<const char*> traces;   // lines that must be written
    std::vector<const char*> noTraces; // lines that must not
};

// Holds no state of its own; each case builds its environment inside the test body.
class IniFlags : public ::testing::TestWithParam<FlagCase> {};

// Checks all flags and both numbers in every case, not just those the INI text mentions, so a key
// that sets a wrong field as well is noticed.
TEST_P(IniFlags, SetFlagsAndTrace) {
    const FlagCase& f = GetParam();
    AgentTestEnv env;
    env.WriteIni(f.ini);
    // The capture has to exist before the profile is read, since the trace lines are written
    // during that call.
    TraceCapture trace;
    const InstallProfile profile = ReadInstallProfile();
    EXPECT_EQ(profile.isPlatformC, f.c == 1);
    EXPECT_EQ(profile.isPlatformN, f.n == 1);
    EXPECT_EQ(profile.isBeldaA3, f.belda == 1);
    EXPECT_EQ(profile.isTavin, f.tavin == 1);
    EXPECT_EQ(profile.isQm4470, f.qm == 1);
    // -1 is expected both for an absent key and for a written -1. "+18abc" gives 18: the sign is
    // accepted and reading stops at the first letter.
    EXPECT_EQ(profile.defaultGamma, f.gamma);
    // 72 is the profile's initial threshold. A written 0 must replace it, as only -1 counts as
    // absent.
    EXPECT_EQ(profile.defaultThreshold, f.threshold);
    // The path is traced before any key is read, so this line is expected even for an empty INI
    // text.
    EXPECT_TRUE(trace.HasLine(env.IniPath())) << trace.Joined();
    for (const char* line : f.traces)
        EXPECT_TRUE(trace.HasLine(line)) << line << "\n" << trace.Joined();
    for (const char* line : f.noTraces)
        EXPECT_FALSE(trace.HasLine(line)) << line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ini, IniFlags, ::testing::Values(
    FlagCase{"NoIni", "", 0, 0, 0, 0, 0, -1, 72, {"IsPlatformN = FALSE"},
             {"g_bIsPlatformC = TRUE", "g_bIsBeldaA3 = TRUE"}},
    FlagCase{"AllSet",
             "[TWAIN]\nFile Prefix=krv2700\nIsBeldaA3=TRUE\nIsTavin=TRUE\nIsQM4470=TRUE\n"
             "IsPlatformN(krv2700)=TRUE\nDefaultGamma=22\nDefaultThreshold=100\n",
             1, 1, 1, 1, 1, 22, 100,
             {"g_bIsPlatformC = TRUE", "g_bIsBeldaA3 = TRUE", "g_bIsTavin = TRUE",
              "g_bQM4470 = TRUE", "IsPlatformN = TRUE", "Ostrada ======= DefaultGamma == 22",
              "Ostrada ======= DefaultThreshold== 100"}, {}},
    FlagCase{"ExactCaseOnly",
             "[TWAIN]\nIsBeldaA3=True\nIsTavin=true\nIsQM4470=\"TRUE \"\n",
             0, 0, 0, 0, 0, -1, 72, {},
             {"g_bIsBeldaA3 = TRUE", "g_bIsTavin = TRUE", "g_bQM4470 = TRUE"}},
    FlagCase{"KeyNamesIgnoreCase", "[twain]\nisbeldaa3=TRUE\n", 0, 0, 1, 0, 0, -1, 72,
             {"g_bIsBeldaA3 = TRUE"}, {}},
    FlagCase{"PlatformNKeyNamesThePrefix",
             "[TWAIN]\nFile Prefix=abc\nIsPlatformN(krv2700)=TRUE\n",
             0, 0, 0, 0, 0, -1, 72, {"IsPlatformN = FALSE"}, {"IsPlatformN = TRUE"}},
    FlagCase{"PlatformNWithoutPrefix", "[TWAIN]\nIsPlatformN()=TRUE\n",
             0, 1, 0, 0, 0, -1, 72, {"IsPlatformN = TRUE"}, {}},
    FlagCase{"PrefixOtherThanC", "[TWAIN]\nFile Prefix=krv2700x\n",
             0, 0, 0, 0, 0, -1, 72, {}, {"g_bIsPlatformC = TRUE"}},
    FlagCase{"GammaMinusOneIsAbsent", "[TWAIN]\nDefaultGamma=-1\nDefaultThreshold=-1\n",
             0, 0, 0, 0, 0, -1, 72, {}, {"Ostrada ======= DefaultGamma == -1",
             "Ostrada ======= DefaultThreshold== -1"}},
    FlagCase{"IntegerRule", "[TWAIN]\nDefaultGamma=+18abc\nDefaultThreshold=0\n",
             0, 0, 0, 0, 0, 18, 0, {"Ostrada ======= DefaultGamma == 18",
             "Ostrada ======= DefaultThreshold== 0"}, {}}),
    [](const ::testing::TestParamInfo<FlagCase>& p) { return std::string(p.param.name); });
// clang-format on

TEST(ResourceModulePath, FolderPrefixAndLanguageCode) {
    struct Row {
        const char* ini;
        const char* lang;
        const char* file;
    };
    // None of these INI texts has a "Registry" key, so LANG alone decides the language. For
    // "zh_CN.UTF-8" that is row 0 with code "zhcn", and prefix "abc" in front gives
    // "abckvrczhcn.so".
    const Row rows[] = {
        {"", "C", "kvrcenus.so"},
        {"[TWAIN]\nFile Prefix=krv2700\n", "C", "krv2700kvrcenus.so"},
        {"[TWAIN]\nFile Prefix=abc\n", "zh_CN.UTF-8", "abckvrczhcn.so"},
        {"[TWAIN]\nFile Prefix=abc\n", "fi_FI.UTF-8", "abckvrcenus.so"}, // Finnish uses English
        {"[TWAIN]\nFile Prefix=aXXXX\n", "de_DE.UTF-8", "adekvrcde.so"}, // every XXXX
    };
    for (const Row& row : rows) {
        // Each row gets a new environment, and its INI and LANG are both in place before the
        // profile is read.
        AgentTestEnv env;
        env.WriteIni(row.ini);
        env.Set("LANG", std::string(row.lang));
        // ReadInstallProfile asks for a ".dll" name while the expected files end in ".so", so this
        // comparison also covers the change of extension.
        EXPECT_EQ(ReadInstallProfile().resourceModulePath, env.InstallDir() + "/" + row.file)
            << row.ini;
    }
}

} // namespace
} // namespace ostrada::app
