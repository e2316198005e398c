/*
 * Tests the file system helpers on real files in a temporary folder, new for each test. Results
 * are checked from outside with stat, folder listings and the test readers, so that stray
 * temporary files and changed modes show up too. Two helpers have replaceable sources, the counter
 * for temporary names and the free-space query; these are process-wide, so a test that sets one
 * must put the real one back before it ends.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

// The mask keeps the set-id and sticky bits along with the permissions, so an unwanted one would
// show. If stat fails, the check is recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Hidden names are included. A folder that cannot be opened also gives an empty list, so an empty
// result means something only for a folder known to exist.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Restores the real generator when a test ends.
struct CounterGuard {
    // Hands out the values in order and then repeats the last one: {7} gives 7, 7, 7 and so on. At
    // least one value is needed, since an empty list has no last element to repeat. The lambda
    // holds its own copy of the list, because it outlives this constructor's argument.
    explicit CounterGuard(std::vector<std::uint32_t> values) {
        SetTempNameCounterForTesting([values, i = std::size_t{0}]() mutable {
            return values[std::min(i++, values.size() - 1)];
        });
    }
    ~CounterGuard() { SetTempNameCounterForTesting(nullptr); }
};

TEST(Fs, UniqueTempFileIsExclusivePrivateAndNamedFromTheCounter) {
    test::TempDir dir;
    CounterGuard counter({0x1A, 0x1B, 0x1C});
    auto first = CreateUniqueTempFile(dir.path(), "pre");
    ASSERT_TRUE(first);
    // The counter value is written in upper-case hex without padding, so 0x1A gives "pre1A.tmp".
    EXPECT_EQ(*first, dir / "pre1A.tmp");
    EXPECT_EQ(ModeOf(*first), 0600u);
    EXPECT_EQ(test::ReadTextFile(*first), "");

    test::WriteTextFile(dir / "pre1B.tmp", "someone else's");
    // 0x1B is taken, so the call has to go on to 0x1C. The slash at the end of the folder must
    // make no difference to the path.
    auto second = CreateUniqueTempFile(dir.path() + "/", "pre");
    EXPECT_EQ(second, dir / "pre1C.tmp");
    EXPECT_EQ(test::ReadTextFile(dir / "pre1B.tmp"), "someone else's"); // never opened
}

TEST(Fs, UniqueTempFileGivesUp) {
    test::TempDir dir;
    {
        // With the single value 7 the first call takes the name and the second meets it at every
        // try, so it must stop by itself. The block ends the guard, because the calls below need
        // the real generator.
        CounterGuard counter({7});
        ASSERT_TRUE(CreateUniqueTempFile(dir.path(), "x"));
        EXPECT_EQ(CreateUniqueTempFile(dir.path(), "x"), std::nullopt); // every try collides
    }
    EXPECT_EQ(CreateUniqueTempFile(dir / "missing", "x"), std::nullopt);
    // The real generator gives different names.
    auto a = CreateUniqueTempFile(dir.path(), "r");
    auto b = CreateUniqueTempFile(dir.path(), "r");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(Fs, WriteFileAtomicallyReplacesWholeAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir / "settings.dat";
    ASSERT_TRUE(WriteFileAtomically(path, "first", 5));
    EXPECT_EQ(test::ReadTextFile(path), "first");
    // 0640 differs from the 0600 of a fresh temporary file, so a replacement that failed to carry
    // the mode over would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(path, "second!", 7));
    EXPECT_EQ(test::ReadTextFile(path), "second!");
    EXPECT_EQ(ModeOf(path), 0640u); // the replaced file's mode stays
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.dat"});

    // A missing parent folder is an error; it is not created on the way.
    EXPECT_FALSE(WriteFileAtomically(dir / "missing/settings.dat", "x", 1));
    // A folder in the way of the target: the old content stays, no temporary file stays.
    ASSERT_TRUE(CreateFolder(dir / "blocked"));
    EXPECT_FALSE(WriteFileAtomically(dir / "blocked", "x", 1));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"blocked", "settings.dat"}));
}

TEST(Fs, CopyFileBytesHonoursFailIfExists) {
    test::TempDir dir;
    // Large enough that a copy which stops after one small buffer is caught.
    test::WriteTextFile(dir / "a", std::string(200000, 'a'));
    test::WriteTextFile(dir / "b", "old");
    EXPECT_FALSE(CopyFileBytes(dir / "a", dir / "b", true));
    EXPECT_EQ(test::ReadTextFile(dir / "b"), "old");
    EXPECT_TRUE(CopyFileBytes(dir / "a", dir / "b", false));
    EXPECT_EQ(test::ReadTextFile(dir / "b"), std::string(200000, 'a'));
    // A missing source must fail before the target is created, or an empty "c" would be left
    // behind.
    EXPECT_FALSE(CopyFileBytes(dir / "missing", dir / "c", false));
    EXPECT_FALSE(PathExists(dir / "c"));
}

TEST(Fs, FoldersAndRemovalDoNotFollowLinks) {
    test::TempDir dir;
    EXPECT_TRUE(CreateFolderTree(dir / "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
    EXPECT_FALSE(CreateFolder(dir / "a"));   // exists already
    EXPECT_FALSE(CreateFolder(dir / "x/y")); // parent missing
    test::WriteTextFile(dir / "outside.txt", "keep me");
    // One link points to a file outside the tree and the next to a folder above it. A removal that
    // followed them would delete outside.txt, or everything in the test's folder.
    ASSERT_EQ(::symlink((dir / "outside.txt").c_str(), (dir / "a/b/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/b/c/up").c_str()), 0);
    EXPECT_TRUE(RemoveFolderTree(dir / "a"));
    EXPECT_FALSE(PathExists(dir / "a"));
    EXPECT_EQ(test::ReadTextFile(dir / "outside.txt"), "keep me");
    EXPECT_TRUE(FileExists(dir / "outside.txt"));
    EXPECT_FALSE(DirectoryExists(dir / "outside.txt"));
}

TEST(Fs, ReadWriteWholeFileAndRename) {
    test::TempDir dir;
    // The zero byte in front and the 255 at the end show that contents go by length and are not
    // treated as text.
    const std::uint8_t bytes[] = {0, 1, 2, 255};
    ASSERT_TRUE(WriteWholeFile(dir / "f", bytes, sizeof bytes));
    EXPECT_EQ(ReadWholeFile(dir / "f"), (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(ReadWholeFile(dir / "missing"), std::nullopt);
    EXPECT_TRUE(RenameFile(dir / "f", dir / "g"));
    EXPECT_FALSE(PathExists(dir / "f"));
    EXPECT_TRUE(RemoveFile(dir / "g"));
    // Removing a file that is already gone counts as a failure.
    EXPECT_FALSE(RemoveFile(dir / "g"));
}

TEST(Fs, FreeDiskBytesAndCanCreate) {
    test::TempDir dir;
    auto free = FreeDiskBytes(dir.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(FreeDiskBytes(dir / "missing"), std::nullopt);
    // A file system that counts no blocks (as network and FUSE ones do; /proc is one) is
    // "unknown", never "full".
    EXPECT_EQ(FreeDiskBytes("/proc"), std::nullopt);
    SetFreeDiskBytesForTesting([](const std::string&) { return std::optional<std::uint64_t>(5); });
    // A failed EXPECT lets the test run on, so the line that restores the real query is reached
    // either way.
    EXPECT_EQ(FreeDiskBytes(dir.path()), 5u);
    SetFreeDiskBytesForTesting(nullptr);

    EXPECT_TRUE(CanCreateFileIn(dir.path()));
    EXPECT_TRUE(Names(dir.path()).empty()); // the probe is gone
    EXPECT_FALSE(CanCreateFileIn(dir / "missing"));
}

TEST(Fs, ParentFolderAndFileName) {
    // The split is at the last slash, which belongs to neither part. A path ending in a slash
    // therefore has an empty name, and a bare name has an empty parent.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/u/scan.pdf", "/home/u", "scan.pdf"},
        {"scan.pdf", "", "scan.pdf"},
        {"/home/u/", "/home/u", ""},
        {"", "", ""},
    };
    for (const auto& [path, parent, name] : cases) {
        EXPECT_EQ(ParentFolder(path), parent) << path;
        EXPECT_EQ(FileNameOf(path), name) << path;
    }
}

} // namespace
} // namespace ostrada::platform
