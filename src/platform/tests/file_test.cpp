#include "platform/file.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ostrada::platform {
namespace {

using Kind = FileError::Kind;
using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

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
    File file = File::CreateUnnamed(dir.path());
    ASSERT_TRUE(file.IsOpen()) << file.Error().code;
    ASSERT_TRUE(file.WriteAll("document", 8));
    WriteTextFile(dir / "taken", "mine");
    FileError error;
    EXPECT_FALSE(file.LinkAs(dir / "taken", &error));
    EXPECT_EQ(error.kind, Kind::Exists);
    EXPECT_EQ(ReadTextFile(dir / "taken"), "mine");
    EXPECT_TRUE(file.LinkAs(dir / "free"));
    EXPECT_EQ(ReadTextFile(dir / "free"), "document");
    const auto info = FileInfoOf(dir / "free");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 8u);
    EXPECT_EQ(info->inode, file.Info()->inode);
}

TEST(File, CopyFromTakesExactlyTheLengthAskedFromTheSourcesPosition) {
    TempDir dir;
    WriteTextFile(dir / "source", "0123456789");
    File source = File::OpenForReading(dir / "source");
    ASSERT_TRUE(source.IsOpen());
    char first[2];
    ASSERT_EQ(source.Read(first, 2), 2);
    WriteTextFile(dir / "target", "");
    File target = File::OpenForReadingAndWriting(dir / "target");
    ASSERT_TRUE(target.WriteAll(">", 1));
    ASSERT_TRUE(target.CopyFrom(source, 5));
    EXPECT_EQ(ReadTextFile(dir / "target"), ">23456");
    // Three bytes are left: asking for more fails.
    EXPECT_FALSE(target.CopyFrom(source, 4));
}

TEST(File, WritesAndReadsAtOffsetsLeaveThePositionAlone) {
    TempDir dir;
    WriteTextFile(dir / "spool", "");
    File file = File::OpenForReadingAndWriting(dir / "spool");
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
    EXPECT_EQ(CurrentProcessId(), CurrentThreadId());
}

} // namespace
} // namespace ostrada::platform
