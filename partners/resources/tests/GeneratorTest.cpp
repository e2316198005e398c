// kvrc-gen, which turns a language table into a module's data and help page at build time:
// a faulty table must stop the build with the fault named, never yield a module with holes.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ostrada {
namespace {

// One edit to the German table and what the generator must answer to it. Exit code 0 means the
// module was written, 1 that the table was refused.
struct Case {
    const char* name;
    const char* find;    // a line of de.txt to replace ("" appends)
    const char* replace; // its replacement
    int exitCode;
    const char* message; // expected in the diagnostics
};

// The unchanged table comes first to show that the later refusals are due to the edit alone.
// Renaming help.notification to help.unused still reads without error, since ReadLanguage accepts
// any help name; the gap shows only when the page asks for the prose. "8011 = Gut" is appended
// after the table's own 8011, so it counts as a repeat.
const Case kCases[] = {
    {"unchanged", "", "", 0, ""},
    {"string missing", "8030 = Seite:\n", "", 1, "de lacks string 8030"},
    {"caption missing", "caption.8002 = Push-Scan\n", "", 1, "de lacks caption.8002"},
    {"help prose missing", "help.helpbutton = Öffnet diese Seite.\n", "", 1,
     "de lacks help.helpbutton"},
    {"notification prose missing", "help.notification = ", "help.unused = ", 1,
     "de lacks help.notification"},
    {"line without a value", "", "8033\n", 1, "expected \"key = value\""},
    {"empty value", "", "8033 =\n", 1, "empty value for 8033"},
    {"key twice", "", "8011 = Gut\n", 1, "repeated key 8011"},
    {"unknown key", "", "colour = blue\n", 1, "unknown key colour"},
    {"bad direction", "direction = ltr", "direction = up", 1, "direction is ltr or rtl"},
    {"help names an unknown string", "{8007}", "{8099}", 1, "the help page needs 8099"},
};

TEST(KvrcGen, RefusesFaultyTablesByName) {
    const std::string reference = std::string(KVRC_LANG_DIR) + "/enus.txt";
    const std::string german = test::ReadTextFile(std::string(KVRC_LANG_DIR) + "/de.txt");
    ASSERT_FALSE(german.empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string table = german;
        if (*c.find == '\0') {
            table += c.replace;
        } else {
            // Replaces the first occurrence only. If de.txt is reworded and the text is no longer
            // found, the assertion stops the test here, before replace would throw on npos.
            const size_t at = table.find(c.find);
            ASSERT_NE(at, std::string::npos) << c.find;
            table.replace(at, std::string(c.find).size(), c.replace);
        }
        test::WriteTextFile(dir / "de.txt", table);
        std::string out;
        // Each case runs in its own temporary directory, so output of an earlier case cannot
        // satisfy a later one. 2>&1 brings the diagnostics into out, where the message is looked
        // for.
        const int rc =
            test::RunCommand(std::string("'") + KVRC_GEN + "' module '" + (dir / "de.txt") + "' '" +
                                 reference + "' '" + (dir / "data.cpp") + "' '" +
                                 (dir / "kvde.html") + "' '" + dir.path() + "' 2>&1",
                             &out);
        EXPECT_EQ(rc, c.exitCode) << out;
        // The empty message of the unchanged case is found in any output, so there only the exit
        // code and the files below count.
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        if (c.exitCode == 0) {
            EXPECT_TRUE(platform::FileExists(dir / "data.cpp"));
            EXPECT_TRUE(platform::FileExists(dir / "kvde.html"));
            for (const char* ui :
                 {"dlg8000.ui", "dlg8002.ui", "dlg8003.ui", "dlg8004.ui", "dlg10449.ui"})
                EXPECT_TRUE(platform::FileExists(dir / ui)) << ui;
        }
    }
}

TEST(KvrcGen, DrawsEveryPicture) {
    test::TempDir dir;
    std::string out;
    ASSERT_EQ(
        test::RunCommand(std::string("'") + KVRC_GEN + "' art '" + dir.path() + "' 2>&1", &out), 0)
        << out;
    for (const char* id : {"8006", "8007", "10429", "10430", "10431", "10432", "10439"}) {
        const std::string png = dir / (std::string(id) + ".png");
        // ASSERT because pngcheck has nothing to examine without the file; the pngcheck result
        // itself is an EXPECT, so one damaged picture does not hide the others.
        ASSERT_TRUE(platform::FileExists(png)) << id;
        EXPECT_EQ(test::RunCommand("pngcheck -q '" + png + "' 2>&1", &out), 0) << out;
    }
}

// The mode is right but its paths are absent. Exit code 2 sets a wrong call apart from a refused
// table, which gives 1.
TEST(KvrcGen, UsageOnWrongArguments) {
    std::string out;
    EXPECT_EQ(test::RunCommand(std::string("'") + KVRC_GEN + "' module 2>&1", &out), 2) << out;
    EXPECT_NE(out.find("usage:"), std::string::npos);
}

} // namespace
} // namespace ostrada
