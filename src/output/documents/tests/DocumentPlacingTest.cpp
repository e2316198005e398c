// A document is written through the descriptor of the hidden file that placing it created,
// never through the hidden name: in a folder others may write to, someone can put a link or a
// file of theirs in its place while it is written. The document is then not placed (the writer
// never wrote into the link's target, and the other file never gets the document's name).
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "output/documents/DocumentSupport.h"

namespace ostrada::output {
namespace {

// The hidden ".part" file in `folder`, "" when none.
std::string HiddenFile(const std::string& folder) {
    std::string found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.starts_with(".") && name.ends_with(".part"))
                found = folder + "/" + name;
        }
        ::closedir(d);
    }
    return found;
}

TEST(DocumentPlacing, WritesThroughItsOwnDescriptorOnly) {
    struct Case {
        const char* name;
        std::function<void(const std::string& hidden, const std::string& victim)> attack;
        bool placed;
    } cases[] = {
        {"nobody else", [](const std::string&, const std::string&) {}, true},
        {"a link to another file",
         [](const std::string& hidden, const std::string& victim) {
             ASSERT_EQ(::unlink(hidden.c_str()), 0);
             ASSERT_EQ(::symlink(victim.c_str(), hidden.c_str()), 0);
         },
         false},
        {"a file of someone else's",
         [](const std::string& hidden, const std::string&) {
             ASSERT_EQ(::unlink(hidden.c_str()), 0);
             test::WriteTextFile(hidden, "planted");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string folder = dir / "shared";
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        const std::string victim = dir / "victim";
        test::WriteTextFile(victim, "the user's own");
        const std::string target = folder + "/img-001.pdf";
        const bool placed = PlaceDocument(target, {}, [&](const std::string& path) {
            c.attack(HiddenFile(folder), victim);
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            if (!f)
                return false;
            const bool ok = std::fputs("%PDF document", f) >= 0;
            return std::fclose(f) == 0 && ok;
        });
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(test::ReadTextFile(victim), "the user's own");
        struct stat st {};
        if (c.placed) {
            EXPECT_EQ(test::ReadTextFile(target), "%PDF document");
        } else {
            EXPECT_NE(::lstat(target.c_str(), &st), 0) << "the document's name was given";
        }
    }
}

} // namespace
} // namespace ostrada::output
