// DllRegisterServer and DllUnregisterServer in a scratch HOME: what they write, and that the
// second removes exactly that and nothing the user made or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using ostrada::test::EnvGuard;
using ostrada::test::ReadTextFile;
using ostrada::test::RunCommand;
using ostrada::test::TempDir;
using ostrada::test::WriteTextFile;

// The same bit pattern as the library's own failure value: 0x80004005 does not fit a positive int,
// so the tests compare against -2147467259.
constexpr int kFail = static_cast<int>(0x80004005u);

// lstat looks at the name itself, so a link counts as present even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every path below `root`, relative, sorted: the whole tree, to compare before and after.
std::vector<std::string> Tree(const std::string& root, const std::string& rel = "") {
    std::vector<std::string> out;
    DIR* d = ::opendir((root + rel).c_str());
    // The recursion is tried on plain files too: opendir fails on them and they add nothing below
    // their own name, so no type check is needed. A missing root likewise gives an empty list.
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out.push_back(rel + "/" + name);
        const auto below = Tree(root, rel + "/" + name);
        out.insert(out.end(), below.begin(), below.end());
    }
    ::closedir(d);
    // readdir promises no order, so without sorting two listings of the same tree could compare
    // unequal.
    std::sort(out.begin(), out.end());
    return out;
}

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    // The temporary stream is closed at the end of this statement, so the copy is complete before
    // its mode is set and before dlopen reads it.
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    ::chmod(to.c_str(), mode);
}

// The Name and Comment lines of a desktop entry (every language), in order.
std::vector<std::string> NameAndComment(const std::string& entry) {
    std::vector<std::string> out;
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Name", 0) == 0 || line.rfind("Comment", 0) == 0)
            out.push_back(line);
    return out;
}

// It ends in a newline, so registration appends its lines without adding one first, and removing
// them gives back exactly these bytes. The include line in it is a foreign one that has to
// survive.
const char* const kScanbdConf = "global {\n    debug = false\n    user = saned\n}\n"
                                "include(scanner.d/avision.conf)\n";

// A scratch installation (the library as <prefix>ApReg.so, the monitor and the scanbd action
// beside it), a scratch HOME and a scratch scanbd configuration folder.
class ApRegTest : public ::testing::Test {
public:
    void SetUp() override {
        ::mkdir(Install().c_str(), 0755);
        ::mkdir(Home().c_str(), 0700);
        ::mkdir(Scanbd().c_str(), 0755);
        WriteTextFile(Scanbd() + "/scanbd.conf", kScanbdConf);
        // The library finds its companions by its own path: it strips "ApReg.so" from its file
        // name, and the "KX" that is left leads it to "KXTidewatch" in the same folder. The copy
        // and the stub must share that prefix.
        CopyFile(APREG_LIBRARY, Install() + "/KXApReg.so", 0755);
        // A stub is enough, since registration only asks whether the file can be executed and
        // writes its path into the entry.
        WriteTextFile(Install() + "/KXTidewatch", "#!/bin/sh\n");
        ::chmod((Install() + "/KXTidewatch").c_str(), 0755);
        // This name carries no prefix: the library joins it to its folder as it is.
        WriteTextFile(Install() + "/ostrada-scanbd-action", "#!/bin/sh\n");
        ::chmod((Install() + "/ostrada-scanbd-action").c_str(), 0755);
        // The copy is loaded, not the built library, so that the paths it derives lie in the
        // scratch installation.
        m_library = ::dlopen((Install() + "/KXApReg.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        m_register = reinterpret_cast<int (*)()>(::dlsym(m_library, "DllRegisterServer"));
        m_unregister = reinterpret_cast<int (*)()>(::dlsym(m_library, "DllUnregisterServer"));
        ASSERT_NE(m_register, nullptr);
        ASSERT_NE(m_unregister, nullptr);
    }
    void TearDown() override {
        // Null when SetUp stopped before or at dlopen; googletest runs TearDown after such a
        // failure as well.
        if (m_library)
            ::dlclose(m_library);
    }

    std::string Install() const { return m_dir / "install"; }
    std::string Home() const { return m_dir / "home"; }
    std::string Scanbd() const { return m_dir / "scanbd"; }
    std::string Autostart() const { return Home() + "/.config/autostart/ostrada-monitor.desktop"; }
    std::string Section() const { return Scanbd() + "/scanner.d/ostrada.conf"; }
    // Has to match the library's line character for character, because the library looks for it by
    // comparing whole lines.
    std::string Include() const { return "include(" + Scanbd() + "/scanner.d/ostrada.conf)"; }

    int Register() { return m_register(); }
    int Unregister() { return m_unregister(); }

    // Declared before the guards: members are initialised in this order, and the guards take their
    // values from its path.
    TempDir m_dir;
    EnvGuard m_home{"HOME", m_dir / "home"};
    // The tests expect the entry under .config and the record under .local/share. Those are the
    // library's fallbacks, used only while this variable and the next hold no absolute path.
    EnvGuard m_config{"XDG_CONFIG_HOME", std::nullopt};
    EnvGuard m_data{"XDG_DATA_HOME", std::nullopt};
    // Keeps the tests away from /etc/scanbd, which the library uses when this variable is not an
    // absolute path.
    EnvGuard m_scanbd{"OSTRADA_SCANBD_DIR", m_dir / "scanbd"};
    void* m_library = nullptr;
    int (*m_register)() = nullptr;
    int (*m_unregister)() = nullptr;
};

TEST_F(ApRegTest, RegistersTheBindingAndRemovesExactlyIt) {
    const auto homeBefore = Tree(Home());
    const auto scanbdBefore = Tree(Scanbd());
    ASSERT_EQ(Register(), 0);

    const std::string entry = ReadTextFile(Autostart());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    // Exec holds the path in double quotes, TryExec holds it bare.
    EXPECT_NE(entry.find("Exec=\"" + Install() + "/KXTidewatch\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("TryExec=" + Install() + "/KXTidewatch\n"), std::string::npos);
    // Named and described as the installed entry, line for line, in every language; the check
    // of the installed entries (desktop-file-validate, a Name and Comment for each language of
    // the resource modules, none left in English) accepts it.
    const std::string installed =
        ReadTextFile(std::string(OSTRADA_SOURCE_DIR) + "/packaging/ostrada-monitor.desktop.in");
    EXPECT_EQ(NameAndComment(entry), NameAndComment(installed));
    // More than 56 lines are required, so the comparison above cannot pass on two empty lists or
    // on just an untranslated pair.
    EXPECT_GT(NameAndComment(entry).size(), 2 * 28u) << entry;
    std::string out;
    EXPECT_EQ(RunCommand(std::string("'") + OSTRADA_SOURCE_DIR +
                             "/partners/resources/tests/desktop_entries_test.sh' '" +
                             OSTRADA_SOURCE_DIR + "' '' '" + Autostart() + "' 2>&1",
                         &out),
              0)
        << out;
    const std::string section = ReadTextFile(Section());
    for (const char* button : {"scan", "email", "copy", "file", "pdf"}) {
        EXPECT_NE(section.find(std::string("    action ") + button + " {"), std::string::npos);
        EXPECT_NE(section.find(std::string("filter = \"^") + button + "$\""), std::string::npos);
    }
    EXPECT_NE(section.find("script = \"" + Install() + "/ostrada-scanbd-action\""),
              std::string::npos);
    const std::string conf = ReadTextFile(Scanbd() + "/scanbd.conf");
    EXPECT_EQ(conf.rfind(kScanbdConf, 0), 0u) << conf; // what was there stays as it was
    // The newline on both sides shows that the include stands on a line of its own.
    EXPECT_NE(conf.find("\n" + Include() + "\n"), std::string::npos) << conf;
    EXPECT_TRUE(Exists(Home() + "/.local/share/ostrada/registration"));

    // Again: nothing doubled.
    ASSERT_EQ(Register(), 0);
    const std::string again = ReadTextFile(Scanbd() + "/scanbd.conf");
    // The second run finds the include line and returns before writing the configuration, while
    // the line entry loaded from the first record is kept and saved again.
    EXPECT_EQ(again, conf);

    ASSERT_EQ(Unregister(), 0);
    // Works because the record file is deleted first and the recorded folders are then removed in
    // reverse order, so .local/share/ostrada goes before .local/share. HOME itself existed already
    // and was never recorded.
    EXPECT_EQ(Tree(Home()), homeBefore); // every folder it made is gone too
    EXPECT_EQ(Tree(Scanbd()), scanbdBefore);
    EXPECT_EQ(ReadTextFile(Scanbd() + "/scanbd.conf"), kScanbdConf);
    // Nothing recorded, nothing to do.
    EXPECT_EQ(Unregister(), 0);
    EXPECT_EQ(Tree(Home()), homeBefore);
}

TEST_F(ApRegTest, LeavesWhatTheUserMadeOrChanged) {
    // before and between may be null and are tested before the call; check is called for every
    // case and must be set.
    struct Case {
        const char* name;
        std::function<void(ApRegTest&)> before;  // before registering
        std::function<void(ApRegTest&)> between; // after registering, before unregistering
        std::function<void(ApRegTest&)> check;   // after unregistering
    };
    const std::string userEntry = "[Desktop Entry]\nType=Application\nName=mine\nExec=mine\n";
    const Case cases[] = {
        {"the user's own entry of that name is neither replaced nor removed",
         [&](ApRegTest& t) {
             ::mkdir((t.Home() + "/.config").c_str(), 0700);
             ::mkdir((t.Home() + "/.config/autostart").c_str(), 0700);
             // With no record naming it, the existing file makes the autostart step fail. Register
             // still returns 0, because the scanbd part succeeds and one of the two is enough.
             WriteTextFile(t.Autostart(), userEntry);
         },
         [&](ApRegTest& t) { EXPECT_EQ(ReadTextFile(t.Autostart()), userEntry); },
         [&](ApRegTest& t) { EXPECT_EQ(ReadTextFile(t.Autostart()), userEntry); }},
        {"an entry the user changed after registering stays", nullptr,
         [&](ApRegTest& t) {
             // The appended line changes the content's hash, so it no longer matches the record
             // and the file is not deleted. Its folders then stay as well, since rmdir refuses one
             // that is not empty.
             WriteTextFile(t.Autostart(), ReadTextFile(t.Autostart()) + "Hidden=true\n");
         },
         [&](ApRegTest& t) {
             EXPECT_NE(ReadTextFile(t.Autostart()).find("Hidden=true"), std::string::npos);
         }},
        {"other autostart entries and the folder they are in stay",
         [&](ApRegTest& t) {
             ::mkdir((t.Home() + "/.config").c_str(), 0700);
             ::mkdir((t.Home() + "/.config/autostart").c_str(), 0700);
             WriteTextFile(t.Home() + "/.config/autostart/other.desktop", userEntry);
         },
         nullptr,
         [&](ApRegTest& t) {
             EXPECT_FALSE(Exists(t.Autostart()));
             EXPECT_EQ(ReadTextFile(t.Home() + "/.config/autostart/other.desktop"), userEntry);
         }},
        {"lines the administrator added to scanbd.conf stay, only ours go", nullptr,
         [&](ApRegTest& t) {
             const std::string path = t.Scanbd() + "/scanbd.conf";
             // Added below our include, so ours is no longer the last line: removal has to find it
             // by its text, not by its position.
             WriteTextFile(path, ReadTextFile(path) + "include(scanner.d/fujitsu.conf)\n");
         },
         [&](ApRegTest& t) {
             EXPECT_EQ(ReadTextFile(t.Scanbd() + "/scanbd.conf"),
                       std::string(kScanbdConf) + "include(scanner.d/fujitsu.conf)\n");
             EXPECT_FALSE(Exists(t.Section()));
         }},
        {"a device section the administrator edited stays", nullptr,
         [&](ApRegTest& t) { WriteTextFile(t.Section(), "# mine now\n"); },
         [&](ApRegTest& t) {
             // File and line are judged separately: the edited section fails its hash check and
             // stays, while the include line still stands as written and goes.
             EXPECT_EQ(ReadTextFile(t.Section()), "# mine now\n");
             EXPECT_EQ(ReadTextFile(t.Scanbd() + "/scanbd.conf"), kScanbdConf);
         }},
        {"an include line the administrator had already is neither doubled nor removed",
         [&](ApRegTest& t) {
             // Registration finds this line and returns without recording one, so unregistering
             // has no line entry to act on. The section file is still installed and recorded.
             WriteTextFile(t.Scanbd() + "/scanbd.conf",
                           std::string(kScanbdConf) + t.Include() + "\n");
         },
         [&](ApRegTest& t) {
             const std::string conf = ReadTextFile(t.Scanbd() + "/scanbd.conf");
             EXPECT_EQ(conf, std::string(kScanbdConf) + t.Include() + "\n");
         },
         [&](ApRegTest& t) {
             EXPECT_EQ(ReadTextFile(t.Scanbd() + "/scanbd.conf"),
                       std::string(kScanbdConf) + t.Include() + "\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApRegTest& t = *this;
        // The cases share one fixture, so each starts from an empty HOME, the original
        // configuration and no device section. A section left by an earlier case, with its record
        // gone, would count as someone else's file.
        ASSERT_EQ(RunCommand("rm -rf '" + Home() + "' && mkdir '" + Home() + "'"), 0);
        WriteTextFile(Scanbd() + "/scanbd.conf", kScanbdConf);
        ::unlink(Section().c_str());
        ::rmdir((Scanbd() + "/scanner.d").c_str());
        if (c.before)
            c.before(t);
        ASSERT_EQ(Register(), 0);
        if (c.between)
            c.between(t);
        ASSERT_EQ(Unregister(), 0);
        c.check(t);
        // The record goes even when a changed file was left in place: its entries are cleared
        // whatever became of each file.
        EXPECT_FALSE(Exists(Home() + "/.local/share/ostrada/registration"));
    }
}

// The record's hash of a file's content (64-bit FNV-1a, as the library writes it).
std::string RecordHash(const std::string& text) {
    // Start value, multiplier and the order of xor and multiply must stay the same as in the
    // library's Hash, or the records planted below would not match their files.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen zero-padded hex digits and the terminator; the library compares the hash as text, so
    // the padding matters.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// An entry an earlier registration wrote (English only) that nobody changed since is brought up
// to the installed entry's texts by the next registration; its record follows, so
// unregistering still removes it.
TEST_F(ApRegTest, AnEarlierRegistrationsEntryTakesTheTranslations) {
    // A real registration first, so that the folders and the other entries of the record are
    // genuine and only the autostart entry has to be set back.
    ASSERT_EQ(Register(), 0);
    const std::string earlier = "[Desktop Entry]\nType=Application\nName=Ostrada push monitor\n"
                                "Comment=Starts a push scan when a scanner's button is pressed\n"
                                "Exec=\"" +
                                Install() + "/KXTidewatch\"\nTryExec=" + Install() +
                                "/KXTidewatch\nNoDisplay=true\nTerminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    // The record as the earlier registration left it: the entry's line names its hash.
    const std::string recordPath = Home() + "/.local/share/ostrada/registration";
    std::string record = ReadTextFile(recordPath);
    // A record line is kind, hash, path and text, separated by tabs. This finds the tab in front
    // of the path.
    const size_t entryLine = record.find("\t" + Autostart() + "\t");
    ASSERT_NE(entryLine, std::string::npos) << record;
    // The heading line of the record ensures that a newline comes before any entry.
    const size_t start = record.rfind('\n', entryLine) + 1;
    // Replaces the 21 characters of "file", a tab and the 16-digit hash, and leaves the path and
    // the empty text field after them.
    record.replace(start, entryLine - start, "file\t" + RecordHash(earlier));
    WriteTextFile(recordPath, record);
    ::chmod(recordPath.c_str(), 0600);
    // The file now has the hash the record names, which is the condition for the next registration
    // to overwrite it.
    WriteTextFile(Autostart(), earlier);

    ASSERT_EQ(Register(), 0);
    const std::string entry = ReadTextFile(Autostart());
    EXPECT_EQ(entry.find("Name=Ostrada push monitor"), std::string::npos) << entry;
    EXPECT_EQ(NameAndComment(entry),
              NameAndComment(ReadTextFile(std::string(OSTRADA_SOURCE_DIR) +
                                          "/packaging/ostrada-monitor.desktop.in")));
    ASSERT_EQ(Unregister(), 0);
    // Passes only if the second registration put the new content's hash in place of the old one.
    EXPECT_FALSE(Exists(Autostart()));
}

TEST_F(ApRegTest, WithoutScanbdOnlyTheAutostartEntry) {
    ASSERT_EQ(RunCommand("rm -rf '" + Scanbd() + "'"), 0);
    ASSERT_EQ(Register(), 0);
    EXPECT_TRUE(Exists(Autostart()));
    // The scanbd step gives up when scanbd.conf is missing, before it makes any folder.
    EXPECT_FALSE(Exists(Scanbd()));
    ASSERT_EQ(Unregister(), 0);
    EXPECT_TRUE(Tree(Home()).empty());
}

TEST_F(ApRegTest, NothingToInstallIsAFailureThatWritesNothing) {
    ASSERT_EQ(RunCommand("rm -rf '" + Scanbd() + "'"), 0);
    ::unlink((Install() + "/KXTidewatch").c_str());
    EXPECT_EQ(Register(), kFail);
    // The folder for the record is made before anything is installed. When only folders have been
    // recorded, registration removes them again, and that leaves HOME empty.
    EXPECT_TRUE(Tree(Home()).empty());
}

// Registering again rewrites only what is still ours as written: a user's edit of our autostart
// entry stays, and unregistering leaves the edited entry too.
TEST_F(ApRegTest, RegisteringTwiceKeepsTheUsersEdits) {
    ASSERT_EQ(Register(), 0);
    const std::string edited = ReadTextFile(Autostart()) + "X-GNOME-Autostart-Delay=30\n";
    WriteTextFile(Autostart(), edited);
    Register();
    // The record still holds the hash of the first content, so the edited file matches neither now
    // nor when unregistering.
    EXPECT_EQ(ReadTextFile(Autostart()), edited);
    Unregister();
    EXPECT_EQ(ReadTextFile(Autostart()), edited);
}

// -UNI believes only a record it can trust: the user's own file (never through a link), not
// writable by others, naming only what registration writes. Run as root with a user's HOME
// (sudo -E, su without -), the record is the user's, and nothing it names is removed.
TEST_F(ApRegTest, UnregistrationTrustsOnlyItsOwnRecord) {
    const std::string record = Home() + "/.local/share/ostrada/registration";
    const std::string victim = m_dir / "victim.txt";
    const std::string lines = m_dir / "lines.conf";
    const std::string folder = m_dir / "empty-folder";
    struct Case {
        const char* name;
        std::function<void()> plant; // after a good registration
        bool autostartStays;         // the record is not believed at all
    };
    const auto writeRecord = [&](const std::string& body, mode_t mode) {
        WriteTextFile(record,
                      "# What ostrada-pushscanner -INS installed; -UNI removes it.\n" + body);
        ::chmod(record.c_str(), mode);
    };
    // Every entry would succeed if it were followed: the hashes and the line text are right and
    // the folder is empty. Only the check of the paths can stop them. The last path starts in the
    // autostart folder but climbs three levels to the victim file, and is refused for its ".."
    // parts.
    const std::string outside = "file\t" + RecordHash("root's\n") + "\t" + victim + "\t\n" +
                                "line\t-\t" + lines + "\tkeep me\n" + "dir\t-\t" + folder + "\t\n" +
                                "file\t" + RecordHash("root's\n") + "\t" + Home() +
                                "/.config/autostart/../../../victim.txt\t\n";
    const Case cases[] = {
        {"names files, lines and folders outside what it writes",
         [&] {
             // The genuine entries are kept in front, so the record as a whole is used and the
             // autostart entry is removed while the added entries are dropped.
             std::string kept = ReadTextFile(record);
             WriteTextFile(record, kept + outside);
             ::chmod(record.c_str(), 0600);
         },
         false},
        {"writable by others", [&] { ::chmod(record.c_str(), 0620); }, true},
        {"a link to a record elsewhere",
         [&] {
             const std::string elsewhere = m_dir / "elsewhere-record";
             // The copy has the right owner, mode and content, so the link is the only reason for
             // not reading it.
             WriteTextFile(elsewhere, ReadTextFile(record));
             ::chmod(elsewhere.c_str(), 0600);
             ::unlink(record.c_str());
             ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);
         },
         true},
        {"another user's (root with a user's HOME)",
         [&] {
             // Giving a file to another user needs root; otherwise the mode check, which refuses
             // the record in the same place, stands in for the owner check.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
             } else {
                 writeRecord("", 0622); // without root: a record others could have written
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(victim, "root's\n");
        WriteTextFile(lines, "keep me\n");
        ::mkdir(folder.c_str(), 0755);
        ASSERT_EQ(Register(), 0);
        ASSERT_TRUE(Exists(Autostart()));
        c.plant();
        // The result is not compared because it differs: kFail where the owner or mode is refused,
        // 0 for the added entries and for the link, which is read as no record and is itself
        // deleted.
        Unregister();
        EXPECT_EQ(ReadTextFile(victim), "root's\n");
        EXPECT_EQ(ReadTextFile(lines), "keep me\n");
        EXPECT_TRUE(Exists(folder));
        EXPECT_EQ(Exists(Autostart()), c.autostartStays);
        // Clean up for the next case: our own record again.
        ::unlink(record.c_str());
        ::unlink(Autostart().c_str());
        ::unlink(Section().c_str());
        // An include line left here without a record would be taken for the administrator's in the
        // next case and not be recorded.
        WriteTextFile(Scanbd() + "/scanbd.conf", kScanbdConf);
    }
}

} // namespace
