/*
 * Runs the file and process wrappers against the real system, with temporary folders and a real
 * shell. Most file contents are read back by name through the test helpers, so a File object is
 * not judged by its own view of what it wrote. Failures are compared by kind and, where it
 * matters, by system number. The process tests pass a pipe to a started program and compare what
 * it reports about itself with what StartProcess returned.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "TestSupport.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ostrada::platform {
namespace {

using Kind = FileError::Kind;
using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

// Several numbers share a kind, as ENOENT and ENOTDIR do, so the kind alone cannot bring the
// number back. Only the row with 0 converts to false.
TEST(FileError, SystemNumbersMapToKindsAndKeepTheirNumber) {
    const struct {
        int code;
        Kind kind;
    } cases[] = {
        {0, Kind::None},         {ENOENT, Kind::NotFound},         {ENOTDIR, Kind::NotFound},
        {EEXIST, Kind::Exists},  {EACCES, Kind::AccessDenied},     {EROFS, Kind::AccessDenied},
        {ENOSPC, Kind::NoSpace}, {EOPNOTSUPP, Kind::NotSupported}, {EIO, Kind::Other}};
    for (const auto& c : cases) {
        const FileError error = FileError::FromCode(c.code);
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(static_cast<bool>(error), c.code != 0);
    }
}

TEST(File, AMissingFileFailsToOpenAsNotFound) {
    TempDir dir;
    // A failed open still returns a File, which carries the error itself; FileInfoOf below reports
    // through the pointer instead.
    const File file = File::OpenForReading(dir / "missing");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Error().kind, Kind::NotFound);
    EXPECT_EQ(file.Error().code, ENOENT);
    FileError error;
    EXPECT_FALSE(FileInfoOf(dir / "missing", &error));
    EXPECT_EQ(error.kind, Kind::NotFound);
}

TEST(File, AnUnnamedFileGetsItsNameOnlyWhereNoFileHasIt) {
    TempDir dir;
    // The file has contents but no folder entry until LinkAs gives it one.
    File file = File::CreateUnnamed(dir.path());
    ASSERT_TRUE(file.IsOpen()) << file.Error().code;
    ASSERT_TRUE(file.WriteAll("document", 8));
    WriteTextFile(dir / "taken", "mine");
    FileError error;
    EXPECT_FALSE(file.LinkAs(dir / "taken", &error));
    EXPECT_EQ(error.kind, Kind::Exists);
    EXPECT_EQ(ReadTextFile(dir / "taken"), "mine");
    // The refused link above must leave the file open and still linkable under another name.
    EXPECT_TRUE(file.LinkAs(dir / "free"));
    EXPECT_EQ(ReadTextFile(dir / "free"), "document");
    const auto info = FileInfoOf(dir / "free");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 8u);
    // The same inode shows that the open file itself got the name, not a copy of it.
    EXPECT_EQ(info->inode, file.Info()->inode);
}

TEST(File, CopyFromTakesExactlyTheLengthAskedFromTheSourcesPosition) {
    TempDir dir;
    WriteTextFile(dir / "source", "0123456789");
    File source = File::OpenForReading(dir / "source");
    ASSERT_TRUE(source.IsOpen());
    char first[2];
    // This moves the source to offset 2. CopyFrom then takes "23456" and leaves the source at 7,
    // with "789" still to come.
    ASSERT_EQ(source.Read(first, 2), 2);
    WriteTextFile(dir / "target", "");
    File target = File::OpenForReadingAndWriting(dir / "target");
    ASSERT_TRUE(target.WriteAll(">", 1));
    ASSERT_TRUE(target.CopyFrom(source, 5));
    // The target is still open while it is read by name, so its bytes must already have reached
    // the file.
    EXPECT_EQ(ReadTextFile(dir / "target"), ">23456");
    // Three bytes are left: asking for more fails.
    EXPECT_FALSE(target.CopyFrom(source, 4));
}

TEST(File, WritesAndReadsAtOffsetsLeaveThePositionAlone) {
    TempDir dir;
    WriteTextFile(dir / "spool", "");
    File file = File::OpenForReadingAndWriting(dir / "spool");
    // The later part is written first: "world" fills bytes 6 to 10 and leaves a gap that "hello "
    // then fills, 11 bytes in all.
    ASSERT_TRUE(file.WriteAllAt("world", 5, 6));
    ASSERT_TRUE(file.WriteAllAt("hello ", 6, 0));
    char out[5] = {};
    EXPECT_EQ(file.ReadAt(out, 5, 6), 5);
    EXPECT_EQ(std::string(out, 5), "world");
    char start[5] = {};
    EXPECT_EQ(file.Read(start, 5), 5); // the position is still at the start
    EXPECT_EQ(std::string(start, 5), "hello");
    EXPECT_EQ(file.ReadAt(out, 5, 11), 0); // the end
}

TEST(Process, TheProcessIdIsTheMainThreadsId) {
    // On Linux the first thread's id equals the process id, so this holds only while the tests run
    // on the main thread.
    EXPECT_EQ(CurrentProcessId(), CurrentThreadId());
}

// What a started program writes to the descriptor it was given, and how it ended.
std::string RunWithDescriptor(int numberInProgram, bool sameNumberHere) {
    int fds[2];
    // Both ends close on exec, so the program can hold only the descriptor that StartProcess hands
    // over.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int handed = fds[1];
    if (sameNumberHere) { // the descriptor here already has the number the program gets
        // This is the awkward case: duplicating a descriptor onto its own number does nothing and
        // leaves close-on-exec set, so StartProcess has to clear the flag itself or the program
        // finds the descriptor closed.
        EXPECT_EQ(::dup3(fds[1], numberInProgram, O_CLOEXEC), numberInProgram);
        ::close(fds[1]);
        handed = numberInProgram;
    }
    ProcessOptions options;
    options.descriptors = {{handed, numberInProgram}};
    options.newProcessGroup = true;
    // The fifth field of /proc/PID/stat is the process group. Cutting at spaces works because the
    // shell's name, the second field, contains none.
    const std::string script =
        "printf '%s' \"$(cut -d' ' -f5 /proc/$$/stat) $$\" >&" + std::to_string(numberInProgram);
    int error = 0;
    const int pid = StartProcess({"/bin/sh", "-c", script}, options, &error);
    ::close(handed);
    EXPECT_GT(pid, 0) << error;
    std::string out;
    char buffer[64];
    // Reading ends when the last write end is closed. That is why `handed` is closed above: with
    // it open here, this loop would wait forever after the program has ended.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return out + " " + std::to_string(pid);
}

TEST(Process, AStartedProgramGetsItsDescriptorAndLeadsItsOwnGroup) {
    for (const bool same : {false, true}) {
        const std::string out = RunWithDescriptor(7, same);
        // "<process group> <pid in the shell> <pid returned>": all three the same number.
        std::istringstream words(out);
        std::string group, inside, returned;
        words >> group >> inside >> returned;
        EXPECT_EQ(group, inside) << out;
        EXPECT_EQ(inside, returned) << out;
    }
}

TEST(Process, AProgramThatDoesNotExistIsNotStarted) {
    int error = 0;
    // A failed exec must come back to the caller as -1 and its error number, not as the id of a
    // child that ends at once.
    EXPECT_EQ(StartProcess({"/nonexistent/program"}, ProcessOptions{}, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

} // namespace
} // namespace ostrada::platform
