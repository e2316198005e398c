// The job's own temporary folder: marked by a lock the kernel drops when the job ends in any
// way, named by PrivateTempFolder() while open, removed when closed; and the recovery of the
// folders of jobs that are gone.
#include "platform/jobfolder.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace ostrada::platform {
namespace {

namespace fs = std::filesystem;

// Lists hidden names as well. With the error code passed in, a missing folder gives an empty list
// instead of an exception.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points TMP at a folder of the test's own. The order of the members matters: `tmp` is built from
// `dir`, and on the way out the old TMP is restored before the folder is removed.
class JobFolderTest : public ::testing::Test {
protected:
    std::string Root() const { return *PrivateTempRoot(); }
    test::TempDir dir;
    test::EnvGuard tmp{"TMP", dir.path()};
};

TEST_F(JobFolderTest, IsTheTemporaryFolderWhileOpenAndGoesWithEverythingInIt) {
    const std::string root = Root();
    {
        auto job = JobFolder::Open(root, "/home/u/Pictures");
        ASSERT_NE(job, nullptr);
        // Path() ends in a slash, and FileNameOf would return an empty name for such a path, so
        // the slash is cut off first.
        const std::string name = FileNameOf(job->Path().substr(0, job->Path().size() - 1));
        EXPECT_EQ(name.rfind("job-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
        EXPECT_EQ(PrivateTempFolder(), job->Path());
        EXPECT_EQ(PrivateTempRoot(), root);
        EXPECT_EQ(test::ReadTextFile(job->Path() + "save-folder"), "/home/u/Pictures");
        test::WriteTextFile(job->Path() + "Jpg1.tmp", "page");
        ASSERT_TRUE(CreateFolder(job->Path() + "Ofd1.tmp.d"));
        // A live job's folder is never taken.
        int seen = 0;
        // The callback counts its calls and answers true, so even a caller ready to let everything
        // go must not be offered the folder of a live job.
        EXPECT_EQ(RecoverDeadJobs(root, [&](const DeadJob&) { return ++seen, true; }), 0);
        EXPECT_EQ(seen, 0);
    }
    EXPECT_EQ(PrivateTempFolder(), root);
    // The job went out of scope with a page and a subfolder still inside, so closing has to remove
    // the whole tree.
    EXPECT_TRUE(Entries(root).empty());
}

TEST_F(JobFolderTest, AKeptFolderOutlivesItsJobAndIsFoundDeadWithItsPagesInScanOrder) {
    const std::string root = Root();
    std::string folder;
    {
        auto job = JobFolder::Open(root, dir / "scans");
        ASSERT_NE(job, nullptr);
        folder = job->Path();
        // Pages in the order they were written; their hex numbers run the other way round.
        for (const char* name : {"JpgFF.tmp", "Jpg1A.tmp", "Jpg2.tmp"}) {
            // The pause after each write sets the modification times apart. By name or number
            // these files would sort differently, Jpg2 (2) before Jpg1A (26) before JpgFF (255),
            // so only an order by time passes.
            test::WriteTextFile(folder + name, name);
            ::usleep(20000);
        }
        test::WriteTextFile(folder + "Jpg3.tmp", "");                    // reserved, empty
        test::WriteTextFile(folder + ".Jpg4.tmp.0000abcd.part", "half"); // being written
        test::WriteTextFile(folder + "Bmp5.tmp", "bitmap");              // not a page
        // Keep leaves the folder in place when the job object is destroyed, but the lock still
        // goes, and so the folder counts as dead right afterwards.
        job->Keep();
    }
    ASSERT_TRUE(DirectoryExists(folder));
    std::vector<DeadJob> found;
    // The result counts the dead jobs found, not those removed: it is 1 here, where the callback
    // refuses, and 1 again below, where it agrees.
    EXPECT_EQ(RecoverDeadJobs(root,
                              [&](const DeadJob& dead) {
                                  found.push_back(dead);
                                  return false; // not saved: stays
                              }),
              1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].folder, folder);
    EXPECT_EQ(found[0].saveFolder, dir / "scans");
    // Three pages out of the files written: the empty one, the half-written one and the bitmap are
    // left out, and so is the save-folder note.
    EXPECT_EQ(found[0].pages, (std::vector<std::string>{folder + "JpgFF.tmp", folder + "Jpg1A.tmp",
                                                        folder + "Jpg2.tmp"}));
    EXPECT_TRUE(DirectoryExists(folder)) << "kept when the pages were not saved";
    // Answering true gives the folder up, and the files that were not pages go with it.
    EXPECT_EQ(RecoverDeadJobs(root, [](const DeadJob&) { return true; }), 1);
    EXPECT_TRUE(Entries(root).empty());
}

// A job killed outright (SIGKILL): the kernel drops its lock, so the next start finds its
// folder dead although nothing removed it.
TEST_F(JobFolderTest, AKilledJobsFolderIsFoundDead) {
    const std::string root = Root();
    // The pipe tells the parent that the child holds its folder; without it the first recovery
    // could run before the folder exists and prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto job = JobFolder::Open(root, "/saves");
        if (job)
            test::WriteTextFile(job->Path() + "Jpg1.tmp", "page");
        // A child that could not open its folder reports '0', so the parent fails at once instead
        // of waiting for a byte.
        const char c = job ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // Alive: left alone.
    EXPECT_EQ(RecoverDeadJobs(root, [](const DeadJob&) { return true; }), 0);
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that the process has ended and its lock is gone before the
    // second recovery looks.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    std::vector<std::string> pages;
    EXPECT_EQ(RecoverDeadJobs(root,
                              [&](const DeadJob& dead) {
                                  pages = dead.pages;
                                  return true;
                              }),
              1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(Entries(root).empty());
}

TEST_F(JobFolderTest, HalfMadeFoldersGoOnlyWhenOldAndUnlocked) {
    const std::string root = Root();
    // The names are appended directly, since the root ends in a slash.
    const std::string fresh = root + ".job-AAAAAA.new";
    const std::string old = root + ".job-BBBBBB.new";
    ASSERT_TRUE(CreateFolder(fresh));
    ASSERT_TRUE(CreateFolder(old));
    // The first entry is the access time, left as it is; the second puts the modification time an
    // hour back.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    // The old folder is removed, yet the result is 0, because a half-made folder does not count as
    // a dead job.
    EXPECT_EQ(RecoverDeadJobs(root, [](const DeadJob&) { return true; }), 0);
    EXPECT_EQ(Entries(root), std::vector<std::string>{".job-AAAAAA.new"});
}

// An empty or missing root is not created and does not throw: opening gives a null pointer, and
// recovery finds no jobs.
TEST_F(JobFolderTest, NoRootNoFolder) {
    EXPECT_EQ(JobFolder::Open("", "/x"), nullptr);
    EXPECT_EQ(JobFolder::Open(dir / "missing/", "/x"), nullptr);
    EXPECT_EQ(RecoverDeadJobs(dir / "missing/", [](const DeadJob&) { return true; }), 0);
}

} // namespace
} // namespace ostrada::platform
