/*
 * Tests how the program finds its folders: configuration, pictures, documents, temporary files and
 * runtime data. Each lookup tries environment variables in a fixed order and then a default, so
 * the tests set or clear every variable that could interfere and work below a temporary directory
 * where they can. Guards in inner blocks end before the next case begins; a later guard for the
 * same variable overrides an earlier one until the scope closes. The private temporary folder gets
 * the most attention, because its owner, mode and file type decide whether it may be used, and the
 * runtime folder falls back to it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

// Permission bits including setuid, setgid and sticky. lstat looks at a link itself rather than
// its target, unless the path ends in a slash. If it fails, the test is marked failed and the
// zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Paths, WindowsDirectory) {
    {
        test::EnvGuard w("WINDIR", "/opt/ostrada/windows");
        EXPECT_EQ(WindowsDirectory(), "/opt/ostrada/windows");
    }
    {
        // An empty variable counts as unset, so both cases end at /etc.
        test::EnvGuard w("WINDIR", "");
        EXPECT_EQ(WindowsDirectory(), "/etc");
    }
    test::EnvGuard w("WINDIR", std::nullopt);
    EXPECT_EQ(WindowsDirectory(), "/etc");
}

TEST(Paths, ExecutablePathIsThisTestAndCanBeOverridden) {
    auto exe = ExecutablePath();
    ASSERT_TRUE(exe);
    // Ties the test to the name of its binary: renaming the test program breaks this line.
    EXPECT_EQ(FileNameOf(*exe), "platform_tests");
    SetExecutablePathForTesting("/opt/x/ostrada-pushscanner");
    EXPECT_EQ(ExecutablePath(), "/opt/x/ostrada-pushscanner");
    // The override lasts until it is cleared, so leaving it out would hand the false path to later
    // tests in this process.
    SetExecutablePathForTesting(std::nullopt);
    EXPECT_EQ(ExecutablePath(), exe);
}

// APPDATA comes first, then XDG_CONFIG_HOME, then .config below HOME. The argument says whether
// the folder is also created; with false the path is only worked out.
TEST(Paths, AppDataFolderOrder) {
    test::TempDir dir;
    test::EnvGuard home("HOME", dir / "home");
    {
        test::EnvGuard appdata("APPDATA", dir / "roaming/");
        test::EnvGuard xdg("XDG_CONFIG_HOME", dir / "xdg");
        // The trailing slash given in APPDATA is gone from the result.
        EXPECT_EQ(AppDataFolder(false), dir / "roaming");
        EXPECT_FALSE(DirectoryExists(dir / "roaming"));
        EXPECT_EQ(AppDataFolder(true), dir / "roaming");
        EXPECT_TRUE(DirectoryExists(dir / "roaming"));
    }
    test::EnvGuard appdata("APPDATA", std::nullopt);
    {
        test::EnvGuard xdg("XDG_CONFIG_HOME", dir / "xdg");
        EXPECT_EQ(AppDataFolder(false), dir / "xdg");
    }
    {
        test::EnvGuard xdg("XDG_CONFIG_HOME", "relative/config"); // ignored: not absolute
        // The home folder itself does not exist yet, so creation has to make both levels.
        EXPECT_EQ(AppDataFolder(true), dir / "home/.config");
        EXPECT_TRUE(DirectoryExists(dir / "home/.config"));
    }
    test::EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
    test::EnvGuard noHome("HOME", std::nullopt);
    // With none of the three variables set there is no folder to create, and the result is empty
    // even when creation is asked for.
    EXPECT_EQ(AppDataFolder(true), std::nullopt);
}

TEST(Paths, UserFoldersFromUserDirsFile) {
    test::TempDir dir;
    const std::string home = dir / "home";
    test::EnvGuard h("HOME", home);
    // With this unset, user-dirs.dirs is looked for in .config below HOME, where the test writes
    // it.
    test::EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(CreateFolderTree(home + "/.config"));

    // No file: the usual names below HOME.
    EXPECT_EQ(PicturesFolder(false), home + "/Pictures");
    EXPECT_EQ(DocumentsFolder(false), home + "/Documents");

    // The file has shell-like syntax. The commented line must not win, $HOME is expanded, and a
    // backslash before a quote is removed, so the documents folder ends in Docs "quoted".
    test::WriteTextFile(home + "/.config/user-dirs.dirs",
                        "# This file is written by xdg-user-dirs-update\n"
                        "#XDG_PICTURES_DIR=\"$HOME/Commented\"\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                        "XDG_DOCUMENTS_DIR=\"" +
                            dir.path() + "/Docs \\\"quoted\\\"\"\n");
    EXPECT_EQ(PicturesFolder(true), home + "/Bilder");
    EXPECT_TRUE(DirectoryExists(home + "/Bilder"));
    EXPECT_EQ(DocumentsFolder(false), dir.path() + "/Docs \"quoted\"");

    // A value that is neither "$HOME/..." nor absolute is ignored.
    test::WriteTextFile(home + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"Pics\"\n");
    EXPECT_EQ(PicturesFolder(false), home + "/Pictures");

    test::EnvGuard noHome("HOME", std::nullopt);
    // Without HOME neither the file nor the usual names can be located.
    EXPECT_EQ(PicturesFolder(false), std::nullopt);
}

// TMP is preferred to TEMP. The folder name carries the effective user id, so users sharing one
// temporary directory do not collide, and the result ends in exactly one slash even though TMP has
// one already.
TEST(Paths, PrivateTempFolderIsCreatedPrivate) {
    test::TempDir dir;
    test::EnvGuard tmp("TMP", dir.path() + "/");
    // A folder that does not exist, so that preferring TEMP by mistake would show in the result.
    test::EnvGuard temp("TEMP", "/nonexistent-temp");
    const std::string expected = dir / ("ostrada-" + std::to_string(::geteuid())) + "/";
    EXPECT_EQ(PrivateTempFolder(), expected);
    EXPECT_EQ(ModeOf(expected), 0700u);
    EXPECT_EQ(PrivateTempFolder(), expected); // an existing good folder is taken as it is

    test::EnvGuard noTmp("TMP", std::nullopt);
    test::EnvGuard tempSet("TEMP", dir / "t2");
    ASSERT_TRUE(CreateFolder(dir / "t2"));
    EXPECT_EQ(PrivateTempFolder(), dir / ("t2/ostrada-" + std::to_string(::geteuid())) + "/");
}

// Each row prepares one unsuitable entry under the name the private folder would have, and gives a
// piece of the trace message expected for it.
TEST(Paths, PrivateTempFolderRefusesUnsafeFolders) {
    const std::string leaf = "ostrada-" + std::to_string(::geteuid());
    struct Case {
        const char* what;
        // Receives the temporary directory of its row. An ASSERT that fails inside it leaves only
        // this function, not the whole test.
        std::function<void(const std::string& base)> prepare;
        const char* traceFragment;
    } cases[] = {
        {"group-writable",
         [&](const std::string& base) {
             ASSERT_EQ(::mkdir((base + "/" + leaf).c_str(), 0700), 0);
             // The mode is set in a second step because mkdir applies the umask, which would
             // usually strip the group's write bit.
             ASSERT_EQ(::chmod((base + "/" + leaf).c_str(), 0770), 0);
         },
         "writable by others"},
        {"world-writable",
         [&](const std::string& base) {
             ASSERT_EQ(::mkdir((base + "/" + leaf).c_str(), 0700), 0);
             ASSERT_EQ(::chmod((base + "/" + leaf).c_str(), 0707), 0);
         },
         "writable by others"},
        {"a plain file",
         [&](const std::string& base) { test::WriteTextFile(base + "/" + leaf, "x"); }, "refusing"},
        {"a link to a folder of the user",
         [&](const std::string& base) {
             ASSERT_EQ(::mkdir((base + "/mine").c_str(), 0700), 0);
             ASSERT_EQ(::symlink((base + "/mine").c_str(), (base + "/" + leaf).c_str()), 0);
         },
         "refusing"},
        {"a link to someone else's folder",
         [&](const std::string& base) {
             ASSERT_EQ(::mkdir((base + "/theirs").c_str(), 0700), 0);
             // Only root can give a folder away. For other users the target stays their own, and
             // the row still holds because the entry is a link.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((base + "/theirs").c_str(), 65534, 65534), 0);
             }
             ASSERT_EQ(::symlink((base + "/theirs").c_str(), (base + "/" + leaf).c_str()), 0);
         },
         "refusing"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        c.prepare(dir.path());
        test::EnvGuard tmp("TMP", dir.path());
        test::EnvGuard cache("XDG_CACHE_HOME", dir / "cache");
        test::TraceCapture trace;
        // The refused folder is told and left alone.
        // A name someone else holds (a file, a link) gives way to the user's cache folder; the
        // user's own folder open to others is refused.
        const bool taken = std::string(c.what).starts_with("a ");
        // The descriptions steer the expectation: those starting with "a " are files or links and
        // lead to the cache folder, while "group-writable" and "world-writable" lead to no folder
        // at all. A new row must be worded to match.
        EXPECT_EQ(PrivateTempFolder(),
                  taken ? std::optional<std::string>(dir / "cache/ostrada/tmp/") : std::nullopt)
            << c.what;
        if (taken) {
            EXPECT_EQ(ModeOf(dir / "cache/ostrada/tmp"), 0700u) << c.what;
        }
        EXPECT_TRUE(trace.Contains(c.traceFragment)) << c.what << ": " << trace.Joined();
        EXPECT_TRUE(trace.Contains(dir / leaf)) << c.what;
        // Nothing usable at all: no folder.
        test::EnvGuard noCache("XDG_CACHE_HOME", "/proc/no-cache-here");
        // Folders cannot be created below /proc, so the fallback fails too.
        EXPECT_EQ(PrivateTempFolder(), std::nullopt) << c.what;
    }
}

// Any user can make "/tmp/ostrada-<uid>" before the user does: the squatted folder is refused
// and the user's cache folder serves, so document jobs, dumps and the monitor's lock still have
// a home.
TEST(Paths, PrivateTempFolderSurvivesASquatter) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    test::TempDir dir;
    const std::string folder = dir / ("ostrada-" + std::to_string(::geteuid()));
    // The mode is already private, which leaves the foreign owner as the only reason for refusal.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    test::EnvGuard tmp("TMP", dir.path());
    test::EnvGuard cache("XDG_CACHE_HOME", dir / "cache");
    test::TraceCapture trace;
    EXPECT_EQ(PrivateTempFolder(), dir / "cache/ostrada/tmp/");
    EXPECT_TRUE(trace.Contains("owned by uid 65534")) << trace.Joined();
    // The monitor's lock lives there too when there is no runtime folder.
    test::EnvGuard noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // The same folder as above, but RuntimeFolder gives it without the trailing slash.
    EXPECT_EQ(RuntimeFolder(), dir / "cache/ostrada/tmp");
}

// Without a folder the user named, the runtime folder (the user's alone) comes before /tmp; a
// runtime folder others can enter is not used.
TEST(Paths, PrivateTempFolderPrefersTheRuntimeFolder) {
    test::TempDir dir;
    // All three variables are cleared, since a temporary folder named by the user would come
    // before the runtime folder.
    test::EnvGuard tmp("TMP", std::nullopt);
    test::EnvGuard temp("TEMP", std::nullopt);
    test::EnvGuard tmpdir("TMPDIR", std::nullopt);
    const std::string run = dir / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    {
        test::EnvGuard runtime("XDG_RUNTIME_DIR", run);
        // No user id is needed in this name, because the runtime folder already belongs to one
        // user.
        EXPECT_EQ(PrivateTempFolder(), run + "/ostrada/");
        EXPECT_EQ(ModeOf(run + "/ostrada"), 0700u);
    }
    // With 0755 others can enter and read but not write, and that already rules the folder out.
    // The result is then below the real /tmp, outside the test's own directory.
    ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
    test::EnvGuard runtime("XDG_RUNTIME_DIR", run);
    EXPECT_EQ(PrivateTempFolder(), "/tmp/ostrada-" + std::to_string(::geteuid()) + "/");
}

// Only the last extension counts, in either letter case, and the rest of the name is kept:
// KXkvrcENUS.DLL becomes KXkvrcENUS.so, while lib.dll.bak stays as it is. An .exe loses its
// extension, and "dll" without a dot is no extension.
TEST(Paths, MapPartnerFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"lld.dll", "lld.so"},
        {"KXkvrcENUS.DLL", "KXkvrcENUS.so"},
        {"KXTidewatch.exe", "KXTidewatch"},
        {"kvenus.chm", "kvenus.html"},
        {"zlibwapi.dll", "zlibwapi.so"},
        {"readme.txt", "readme.txt"},
        {"dll", "dll"},
        {".dll", ".so"},
        {"lib.dll.bak", "lib.dll.bak"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MapPartnerFileName(in), out) << in;
}

TEST(Paths, RuntimeFolder) {
    test::TempDir dir;
    {
        test::EnvGuard run("XDG_RUNTIME_DIR", dir.path());
        EXPECT_EQ(RuntimeFolder(), dir.path());
    }
    // A runtime folder that is set but missing is not created; the private temporary folder below
    // TMP takes its place.
    test::EnvGuard run("XDG_RUNTIME_DIR", dir / "missing");
    test::EnvGuard tmp("TMP", dir.path());
    EXPECT_EQ(RuntimeFolder(), dir / ("ostrada-" + std::to_string(::geteuid())));
}

} // namespace
} // namespace ostrada::platform
