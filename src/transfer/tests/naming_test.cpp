// Output file names: extension table, write probe, normal numbering with the process-wide
// index, QM4470 manual duplex numbering, and the temporary pages of document jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "transfer/CPushJob.h"

namespace ostrada::transfer {
namespace {

namespace fs = std::filesystem;

// A job whose manual duplex turn the test decides.
class NamingJob : public CPushJob {
public:
    explicit NamingJob(const InstallProfile& profile) : CPushJob(profile) {}
    // Pages counted up to the duplex turn; 0 means no turn has happened. It can be changed between
    // two pages, because the override reads it at each call.
    int oddPages = 0;

protected:
    int OddPageCount() const override { return oddPages; }
};

// Every test starts at the same frozen second, 2024-03-05 10:20:30, so the stem "240305102030" in
// the expected names is fixed. A test that needs time to pass calls SetTime again.
class NamingTest : public ::testing::Test {
protected:
    void SetUp() override { SetTime(2024, 3, 5, 10, 20, 30); }
    // The replacement clock belongs to the process, not to the fixture, so it has to be taken out
    // after each test or later tests would run on it.
    void TearDown() override { platform::SetClockForTesting(nullptr); }
    void SetTime(int y, int mo, int d, int h, int mi, int s) {
        platform::LocalTime t{y, mo, d, h, mi, s, 0};
        // The time is captured by value, because the clock is still called long after this
        // function has returned.
        platform::SetClockForTesting([t] { return t; });
    }
    // Only the path: nothing is created here. Tests call MakeFolder for a real folder, and one
    // test puts a plain file at this path instead.
    std::string Folder() { return dir.path() + "/Scans"; }
    void MakeFolder() { fs::create_directories(Folder()); }
    // A directory iterator gives names in no particular order, so the callers look only at whether
    // the list is empty or how long it is.
    static std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename());
        return names;
    }

    ::ostrada::test::TempDir dir;
    // Declared before the job, which is built from it. Some tests set isQm4470 after their job
    // exists and still expect the new numbering, so the job has to see later changes to this
    // object, and the object has to outlive the job.
    InstallProfile profile;
    JobDescription desc;
    NamingJob job{profile};
};

// The save type is the position in the table: 4 gives "jpg", 7 gives "pdf", 10 gives "ofd". The
// other tests use these codes directly.
TEST_F(NamingTest, ExtensionTable) {
    const char* expected[] = {"wmf", "emf", "bmp", "tif", "jpg", "gif",
                              "png", "pdf", "doc", "txt", "ofd"};
    for (int code = 0; code <= 10; ++code) {
        std::string ext;
        EXPECT_EQ(FileNaming::GetExtensionBySaveType(code, &ext), 1);
        EXPECT_EQ(ext, expected[code]);
    }
    // One code below the table, the first one above it and one far above. A refusal returns 0 and
    // leaves the caller's string as it was.
    for (const int code : {-1, 11, 1000}) {
        std::string ext = "unchanged";
        EXPECT_EQ(FileNaming::GetExtensionBySaveType(code, &ext), 0);
        EXPECT_EQ(ext, "unchanged");
    }
}

// Each page takes the time of its own call while the number runs on: 10:20:30 gives 001, and two
// seconds later the stem ends in 32 with number 002.
TEST_F(NamingTest, ImagePagesAreNumberedAcrossTimeChanges) {
    MakeFolder();
    desc.saveFolder = Folder();
    desc.saveType = 4;
    job.Take(desc);
    std::string path;
    ASSERT_EQ(job.GetFilePathForPushScan(&path), 1);
    EXPECT_EQ(path, Folder() + "/img-240305102030-001.jpg");
    EXPECT_EQ(job.SaveFolder(), Folder() + "/") << "the stored folder gains its '/'";
    SetTime(2024, 3, 5, 10, 20, 32);
    ASSERT_EQ(job.GetFilePathForPushScan(&path), 1);
    EXPECT_EQ(path, Folder() + "/img-240305102032-002.jpg");
    // The index holds the next number to give out: it starts at 1, and two pages move it to 3.
    EXPECT_EQ(job.FileIndex(), 3);
    EXPECT_TRUE(Entries(Folder()).empty()) << "naming creates nothing; the probe is gone";
}

TEST_F(NamingTest, DocumentNumbersSkipOnlyTakenNames) {
    MakeFolder();
    // The folder already ends in '/'. The expected path has a single slash, so a second one must
    // not be added.
    desc.saveFolder = Folder() + "/";
    desc.saveType = 7;
    job.Take(desc);
    std::string path;
    ASSERT_EQ(job.GetFilePathForPushScan(&path), 1);
    EXPECT_EQ(path, Folder() + "/img-240305102030-001.pdf");
    EXPECT_EQ(job.FileIndex(), 1) << "a free name leaves the index";

    ::ostrada::test::WriteTextFile(Folder() + "/img-240305102030-001.pdf", "taken");
    // The same second gives the same stem, so 001 now collides with the file on disk and the
    // number moves on to 002.
    ASSERT_EQ(job.GetFilePathForPushScan(&path), 1);
    EXPECT_EQ(path, Folder() + "/img-240305102030-002.pdf");
    // The index stops at the number that was found free, not one past it as with image pages.
    // Asking again without creating the file would look at 002 again.
    EXPECT_EQ(job.FileIndex(), 2);
    EXPECT_EQ(::ostrada::test::ReadTextFile(Folder() + "/img-240305102030-001.pdf"), "taken");
}

// Three digits end at 998 for image pages: the request for page 999 fails. No file is created in
// this test, so the limit comes from the running index and not from names taken on disk.
TEST_F(NamingTest, NumbersRunOutAfter998ImagePages) {
    MakeFolder();
    desc.saveFolder = Folder();
    desc.saveType = 6;
    job.Take(desc);
    std::string path;
    for (int page = 1; page <= 998; ++page)
        ASSERT_EQ(job.GetFilePathForPushScan(&path), 1) << page;
    EXPECT_EQ(path, Folder() + "/img-240305102030-998.png");
    EXPECT_EQ(job.GetFilePathForPushScan(&path), SCAN_ERR_FILE);
    // Asked a second time to show that the failure lasts and that the numbers do not start over at
    // 001, which would lead back to names already given out.
    EXPECT_EQ(job.GetFilePathForPushScan(&path), SCAN_ERR_FILE);
}

// Fronts get the odd numbers upwards; after the turn the backs arrive last sheet first and get the
// even numbers downwards. With three fronts, 001, 003, 005 are followed by 2 * 3 = 006, then 004
// and 002, so sorting by name restores the page order.
TEST_F(NamingTest, QM4470ManualDuplexNumbering) {
    struct Row {
        int saveType;
        int oddPages;   // the count after the duplex turn; 0: no turn
        int pagesAfter; // pages named after the turn
        std::vector<std::string> numbers;
        const char* ext;
    };
    const Row rows[] = {
        {4, 3, 3, {"001", "003", "005", "006", "004", "002"}, "jpg"},
        {3, 2, 2, {"001", "003", "004", "002"}, "tif"},
        {4, 0, 0, {"001", "003", "005", "007"}, "jpg"},
    };
    MakeFolder();
    for (const Row& row : rows) {
        NamingJob qm{profile};
        JobDescription qmDesc;
        // Set after the job was built, so the job must not settle the numbering in its
        // constructor.
        profile.isQm4470 = 1;
        qmDesc.window.nScanSource = 2;
        qmDesc.saveType = row.saveType;
        qmDesc.saveFolder = Folder();
        qm.Take(qmDesc);
        // Index of the first page after the turn: 6 numbers less 3 gives 3. Without a turn it
        // equals the number of pages, 4 in the last row, so the loop never reaches it and oddPages
        // stays 0.
        const std::size_t before = row.numbers.size() - row.pagesAfter;
        for (std::size_t i = 0; i < row.numbers.size(); ++i) {
            // The clock runs on by a second per page, yet the expected stem stays at second 30.
            // Were it to follow the clock, fronts and backs would no longer sort together.
            SetTime(2024, 3, 5, 10, 20, 30 + static_cast<int>(i)); // time moves on
            if (i == before)
                qm.oddPages = row.oddPages;
            std::string path;
            ASSERT_EQ(qm.GetFilePathForPushScan(&path), 1);
            EXPECT_EQ(path, Folder() + "/img-240305102030-" + row.numbers[i] + "." + row.ext)
                << "page " << i + 1 << " keeps the first page's stem";
        }
        EXPECT_EQ(qm.FileIndex(), 1) << "the duplex numbering leaves the file index alone";
    }
}

TEST_F(NamingTest, QM4470NumberingNeedsSourceTwoAndAnImageOfJpegOrTiff) {
    MakeFolder();
    profile.isQm4470 = 1;
    struct Row {
        int source, saveType;
    };
    // Each row misses one condition: a JPEG from source 1, then a PNG from source 2. Both
    // numberings begin with 001, so only the second page tells them apart: 002 here, 003 with
    // duplex numbering.
    for (const Row row : {Row{1, 4}, Row{2, 6}}) {
        NamingJob qm{profile};
        JobDescription qmDesc;
        qmDesc.window.nScanSource = row.source;
        qmDesc.saveType = row.saveType;
        qmDesc.saveFolder = Folder();
        qm.Take(qmDesc);
        std::string first, second;
        ASSERT_EQ(qm.GetFilePathForPushScan(&first), 1);
        ASSERT_EQ(qm.GetFilePathForPushScan(&second), 1);
        EXPECT_NE(second.find("-002."), std::string::npos) << second;
    }
}

TEST_F(NamingTest, TheProbeRefusesAFolderThatTakesNoFiles) {
    ::ostrada::test::TraceCapture trace;
    // A "folder" that is a file.
    ::ostrada::test::WriteTextFile(Folder(), "not a folder");
    desc.saveFolder = Folder();
    desc.saveType = 4;
    job.Take(desc);
    std::string path = "unchanged";
    EXPECT_EQ(job.GetFilePathForPushScan(&path), SCAN_ERR_FILE);
    EXPECT_EQ(path, "unchanged");
    // The trace keeps the "%d" of its format text and puts the error value after the line break;
    // 20 is ENOTDIR on Linux, the result of opening a path below a plain file.
    EXPECT_TRUE(trace.HasLine("Could not open file (error %d)\n:20")) << trace.Joined();
    // A failed probe uses up no number.
    EXPECT_EQ(job.FileIndex(), 1);
}

// The probe never replaces a file; when its name is taken (another job's probe in the same
// second) it takes a name of its own, and the job goes on.
TEST_F(NamingTest, TheProbeNeverReplacesAFileOfItsNameAndTakesAnother) {
    MakeFolder();
    // The probe's name comes from the frozen second, so it can be occupied beforehand. The first
    // alternative, with "-1", is occupied as well, so the probe has to go on to a further name.
    const std::string probe = Folder() + "/240305102030temp.dat";
    const std::string second = Folder() + "/240305102030-1temp.dat";
    ::ostrada::test::WriteTextFile(probe, "somebody's data");
    ::ostrada::test::WriteTextFile(second, "another job's probe");
    desc.saveFolder = Folder();
    desc.saveType = 4;
    job.Take(desc);
    std::string path;
    EXPECT_EQ(job.GetFilePathForPushScan(&path), 1);
    EXPECT_EQ(path, Folder() + "/img-240305102030-001.jpg");
    EXPECT_EQ(::ostrada::test::ReadTextFile(probe), "somebody's data");
    EXPECT_EQ(::ostrada::test::ReadTextFile(second), "another job's probe");
    EXPECT_EQ(Entries(Folder()).size(), 2u) << "the probe was made and removed";
}

TEST_F(NamingTest, ReadOnlyFolderFailsAtTheProbe) {
    MakeFolder();
    // Readable and searchable by everybody, writable by nobody.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Read and search without write for everybody, the owner included. The folder above stays
    // searchable by others, so that the child can still reach this one under another user id.
    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    desc.saveFolder = Folder();
    desc.saveType = 4;
    job.Take(desc);
    // Root writes anywhere: the probe then runs in a child that has given root up.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // Assertions made in the child would not reach the parent's results, so the child reports by
    // exit code: 0 for the expected outcome, 1 to 4 for a particular failure. It leaves with
    // _exit, which skips the fixture's cleanup; that would otherwise remove the folder the parent
    // still uses.
    if (child == 0) {
        // Groups go first and the user id last: once the user id is given up, the process may no
        // longer change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        // Checks the precondition itself. If the folder still takes files, the naming result below
        // would prove nothing.
        if (platform::CanCreateFileIn(Folder()))
            ::_exit(4);
        std::string path;
        const int result = job.GetFilePathForPushScan(&path);
        ::_exit(result != SCAN_ERR_FILE ? 1 : job.FileIndex() != 1 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, not when a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not give root up";
    EXPECT_NE(WEXITSTATUS(status), 4) << "the folder was writable";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the probe did not fail with SCAN_ERR_FILE";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the file index moved";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Entries(Folder()).empty());
}

TEST_F(NamingTest, SaveTypeWithoutExtensionFailsAfterTheProbe) {
    MakeFolder();
    // Code 11 lies just past the extension table. It is tried with ordinary numbering and then
    // with the QM4470 flag and source 2, so that neither setting gives out a name without an
    // extension.
    for (const bool qm4470 : {false, true}) {
        profile.isQm4470 = qm4470;
        desc.window.nScanSource = 2;
        desc.saveFolder = Folder();
        desc.saveType = 11;
        job.Take(desc);
        std::string path;
        EXPECT_EQ(job.GetFilePathForPushScan(&path), SCAN_ERR_FILE);
        EXPECT_TRUE(Entries(Folder()).empty()) << "the probe was made and removed";
    }
    EXPECT_EQ(job.FileIndex(), 1);
}

// Unlike the names of saved files, a temporary page exists as soon as its path is returned: stat
// finds an empty file that only its owner can read and write. Two calls in the same frozen second
// still give different paths.
TEST_F(NamingTest, TemporaryPagesAreUniquePrivateFiles) {
    ::ostrada::test::EnvGuard tmp("TMP", dir.path());
    std::string a, b;
    ASSERT_TRUE(GetTempPagePath(&a));
    ASSERT_TRUE(GetTempPagePath(&b));
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_EQ(platform::ParentFolder(p), dir.path() + "/ostrada-" + std::to_string(getuid()));
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(platform::FileNameOf(p).rfind("Jpg", 0), 0u) << p;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// TMP names a plain file, so no folder can be made below it. The call reports false, leaves the
// path alone and writes a trace line.
TEST_F(NamingTest, NoTemporaryFolderNoTemporaryPage) {
    ::ostrada::test::TraceCapture trace;
    const std::string file = dir / "a-file";
    ::ostrada::test::WriteTextFile(file, "x");
    ::ostrada::test::EnvGuard tmp("TMP", file);
    std::string path = "unchanged";
    EXPECT_FALSE(GetTempPagePath(&path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(trace.Contains("GetTempPath fail")) << trace.Joined();
}

} // namespace
} // namespace ostrada::transfer
