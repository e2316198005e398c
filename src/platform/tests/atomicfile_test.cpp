// The atomic-file service: hidden exclusive files beside the target, commits that never
// replace (and go on to the next name of the naming scope), the settings file's replacing
// commit, and moving a file without replacing.
#include "platform/atomicfile.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

// Drives AtomicFile through Create, writes on its descriptor, and Commit, Discard or destruction,
// then judges the outcome by what the folder lists, what the files hold and what errno says. The
// tests work in temporary folders of their own, but the hidden-name counter, the umask and the
// journal folder belong to the whole process, so a test that changes one puts it back. A
// NextNameScope is not passed to a commit either: it counts by being alive when the commit runs.
// The listing includes dot files, which is how a leftover hidden file would show.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Permission bits with set-id and sticky bits, the file type masked off. A failed stat is reported
// and gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Pins the number in hidden names while it lives, so a test can spell the name out; two files for
// one target then ask for the same name. The destructor takes the pinned source away again.
struct NameGuard {
    explicit NameGuard(std::uint32_t value) {
        SetTempNameCounterForTesting([value] { return value; });
    }
    ~NameGuard() { SetTempNameCounterForTesting(nullptr); }
};

// Writes through the descriptor, not the name. A short write counts as failure.
bool Write(const AtomicFile& file, const std::string& text) {
    return ::write(file.Fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(AtomicFile, IsCreatedHiddenBesideItsTargetWithTheModeAsked) {
    test::TempDir dir;
    NameGuard names(0xC0FFEE);
    // The mask is fixed so that the result doesn't depend on who runs the tests: 0666 without 022
    // is 0644.
    const mode_t old = ::umask(022);
    AtomicFile file;
    ASSERT_TRUE(file.Create(dir / "page.jpg", 0666));
    // A dot, the target's name, the counter as eight lower-case hex digits and ".part": 0xC0FFEE
    // gives "00c0ffee".
    EXPECT_EQ(file.TempPath(), dir / ".page.jpg.00c0ffee.part");
    EXPECT_EQ(ModeOf(file.TempPath()), 0644u);
    // The same hidden name is never taken twice: exclusive creation.
    AtomicFile second;
    EXPECT_FALSE(second.Create(dir / "page.jpg", 0600));
    EXPECT_EQ(errno, EEXIST);
    ::umask(old);
    file.Discard();
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(AtomicFile, NoReplaceCommitTakesAFreeNameAndNeverATakenOne) {
    test::TempDir dir;
    {
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "free.pdf"));
        ASSERT_TRUE(Write(file, "document"));
        EXPECT_EQ(file.Commit(AtomicFile::Commit::NoReplace), dir / "free.pdf");
        EXPECT_EQ(test::ReadTextFile(dir / "free.pdf"), "document");
    }
    {
        test::WriteTextFile(dir / "taken.pdf", "another job's document");
        AtomicFile file;
        // Create succeeds although the target exists: the conflict shows only at the commit, and
        // with no naming scope alive that commit has no other name to go on to.
        ASSERT_TRUE(file.Create(dir / "taken.pdf"));
        ASSERT_TRUE(Write(file, "ours"));
        EXPECT_EQ(file.Commit(AtomicFile::Commit::NoReplace), std::nullopt);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(test::ReadTextFile(dir / "taken.pdf"), "another job's document");
    }
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"free.pdf", "taken.pdf"}))
        << "no hidden file stays";
}

TEST(AtomicFile, ATakenNameGoesOnToTheNextNamesOfTheScope) {
    test::TempDir dir;
    for (const char* name : {"img-001.jpg", "img-002.jpg"})
        test::WriteTextFile(dir / name, "taken");
    int asked = 0;
    // The count rises before the name is built, so the first call gives img-002.jpg and the second
    // img-003.jpg. The commit finds 001 taken, asks, finds 002 taken, asks again and gets 003: two
    // calls.
    NextNameScope naming([&]() -> std::optional<std::string> {
        ++asked;
        return dir / ("img-00" + std::to_string(asked + 1) + ".jpg");
    });
    AtomicFile file;
    ASSERT_TRUE(file.Create(dir / "img-001.jpg"));
    ASSERT_TRUE(Write(file, "page"));
    EXPECT_EQ(file.Commit(AtomicFile::Commit::NoReplace), dir / "img-003.jpg");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(naming.Committed(), dir / "img-003.jpg");
    // Maps the name first asked for to the one the file got; a name the commit had no part in
    // comes back unchanged.
    EXPECT_EQ(naming.CommittedAs(dir / "img-001.jpg"), dir / "img-003.jpg");
    EXPECT_EQ(naming.CommittedAs(dir / "other.jpg"), dir / "other.jpg");
    EXPECT_EQ(test::ReadTextFile(dir / "img-001.jpg"), "taken");
    EXPECT_EQ(test::ReadTextFile(dir / "img-003.jpg"), "page");
}

TEST(AtomicFile, AScopeThatGivesNoNameOrAnotherFolderFailsTheCommit) {
    test::TempDir dir;
    test::WriteTextFile(dir / "a.jpg", "taken");
    // Two ways to fail: the scope has no further name, or it offers one outside the hidden file's
    // folder.
    for (const std::optional<std::string>& next :
         {std::optional<std::string>{}, std::optional<std::string>{"/elsewhere/b.jpg"}}) {
        NextNameScope naming([next] { return next; });
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "a.jpg"));
        EXPECT_EQ(file.Commit(AtomicFile::Commit::NoReplace), std::nullopt);
        EXPECT_TRUE(naming.Committed().empty());
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.jpg"});
}

// A file that takes the job's pages in is named only with a mark in the job's folder that lists
// them (those of the job's folder alone) and names the file; a failed commit leaves no mark.
TEST(AtomicFile, ADeliveryIsMarkedInTheJournalAndItsMarkGoesWhenTheCommitFails) {
    test::TempDir dir;
    ASSERT_TRUE(CreateFolder(dir / "job"));
    const std::string page = dir / "job/page1.jpg";
    SetJournalFolder(dir / "job");
    NameGuard names(0xABCDEF);
    {
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "doc.pdf"));
        ASSERT_TRUE(Write(file, "document"));
        const std::string temp = file.TempPath();
        struct stat st {};
        // Taken before the commit, because the hidden name is gone afterwards. Device and inode
        // stay the file's own under its new name.
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        EXPECT_EQ(CommitDelivery(file, {page, dir / "elsewhere.jpg"}), dir / "doc.pdf");
        // First line: device, inode, size (8 bytes for "document") and the hidden path, not
        // doc.pdf. Then one page per line; elsewhere.jpg lies outside the job's folder and is left
        // out.
        EXPECT_EQ(test::ReadTextFile(dir / "job/delivery-00abcdef"),
                  std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 8 " + temp +
                      "\n" + page + "\n");
        // The mark outlives a successful commit. It is removed here so that the last listing can
        // only show a mark left by the failed delivery, which would have the same name.
        ASSERT_TRUE(RemoveFile(dir / "job/delivery-00abcdef"));
    }
    {
        test::WriteTextFile(dir / "taken.pdf", "another job's document");
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "taken.pdf"));
        EXPECT_EQ(CommitDelivery(file, {page}), std::nullopt);
        // Taking the mark back must not disturb the errno of the failed commit.
        EXPECT_EQ(errno, EEXIST);
    }
    SetJournalFolder("");
    EXPECT_EQ(Entries(dir / "job"), (std::vector<std::string>{"parts"})) << "no mark stays";
}

TEST(AtomicFile, ReplaceCommitKeepsTheModeOfTheFileItReplaces) {
    test::TempDir dir;
    const std::string path = dir / "settings.dat";
    test::WriteTextFile(path, "old");
    // chmod sets exactly these bits whatever the umask, so the final check compares with a known
    // mode.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    AtomicFile file;
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(Write(file, "new"));
    EXPECT_EQ(file.Commit(AtomicFile::Commit::Replace, /*durable=*/true), path);
    EXPECT_EQ(test::ReadTextFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(AtomicFile, AFileThatGoesUncommittedLeavesNothing) {
    test::TempDir dir;
    {
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "x.tif"));
        ASSERT_TRUE(Write(file, "half a page"));
        // The hidden file now belongs to `moved`, whose destructor removes it at the end of the
        // block.
        AtomicFile moved = std::move(file);
        EXPECT_FALSE(file.Commit(AtomicFile::Commit::NoReplace)) << "the moved-from object";
    }
    EXPECT_TRUE(Entries(dir.path()).empty());
    AtomicFile bad;
    EXPECT_FALSE(bad.Create(dir / "missing/x.tif"));
    // A path ending in a slash names no file, so Create refuses it.
    EXPECT_FALSE(bad.Create(dir.path() + "/"));
}

// A file written without a name takes the hidden name's place: from then on the object checks,
// syncs and commits that file. A hidden name that no longer names the object's own file (a link
// put there) is never given to it, and what the link leads to stays as it was.
TEST(AtomicFile, AdoptsAFileWrittenWithoutAName) {
    const struct {
        const char* name;
        bool plantLink;
    } cases[] = {{"its own hidden name", false}, {"a link in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::WriteTextFile(dir / "victim", "the user's own");
        // Made in the target's folder, since a file without a name can be given one only within
        // its own file system.
        File unnamed = File::CreateUnnamed(dir.path());
        ASSERT_TRUE(unnamed.IsOpen());
        const std::string text = "%PDF written ahead";
        ASSERT_TRUE(unnamed.WriteAll(text.data(), text.size()));
        AtomicFile file;
        ASSERT_TRUE(file.Create(dir / "img.pdf"));
        if (c.plantLink) {
            // The hidden name has to be freed first: symlink fails on a name that exists.
            ASSERT_EQ(::unlink(file.TempPath().c_str()), 0);
            ASSERT_EQ(::symlink((dir / "victim").c_str(), file.TempPath().c_str()), 0);
            EXPECT_FALSE(file.Adopt(unnamed));
            EXPECT_FALSE(file.StillNamed());
            file.Discard();
            EXPECT_EQ(test::ReadTextFile(dir / "victim"), "the user's own");
            // The planted link is gone too; only the file it led to remains.
            EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"victim"});
            continue;
        }
        ASSERT_TRUE(file.Adopt(unnamed));
        EXPECT_TRUE(file.StillNamed());
        // Someone else's file at the hidden name is seen as such.
        const std::string hidden = file.TempPath();
        // A rename keeps the inode, so the file is recognised again once it is moved back over the
        // planted one.
        ASSERT_EQ(::rename(hidden.c_str(), (dir / "aside").c_str()), 0);
        test::WriteTextFile(hidden, "planted");
        EXPECT_FALSE(file.StillNamed());
        ASSERT_EQ(::rename((dir / "aside").c_str(), hidden.c_str()), 0);
        EXPECT_TRUE(file.StillNamed());
        const auto placed = file.Commit(AtomicFile::Commit::NoReplace, /*durable=*/true);
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed, dir / "img.pdf");
        EXPECT_EQ(test::ReadTextFile(dir / "img.pdf"), text);
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"img.pdf", "victim"}));
    }
}

TEST(AtomicFile, RenameNoReplaceAndMoveNeverTakeAFilesPlace) {
    test::TempDir dir;
    test::WriteTextFile(dir / "from", "moving");
    test::WriteTextFile(dir / "to", "staying");
    EXPECT_FALSE(RenameNoReplace(dir / "from", dir / "to"));
    EXPECT_EQ(errno, EEXIST);
    // Without a naming scope a taken target ends the move, and the source stays for the next
    // attempt.
    EXPECT_EQ(MoveFileNoReplace(dir / "from", dir / "to"), std::nullopt);
    {
        NextNameScope naming([&] { return std::optional<std::string>(dir / "to-2"); });
        EXPECT_EQ(MoveFileNoReplace(dir / "from", dir / "to"), dir / "to-2");
    }
    EXPECT_EQ(test::ReadTextFile(dir / "to"), "staying");
    EXPECT_EQ(test::ReadTextFile(dir / "to-2"), "moving");
    EXPECT_FALSE(PathExists(dir / "from"));
}

} // namespace
} // namespace ostrada::platform
