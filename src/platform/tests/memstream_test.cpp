#include "platform/memstream.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace ostrada::platform {
namespace {

std::string Contents(const MemStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

TEST(MemStream, WriteSeekReadLikeAStream) {
    MemStream s;
    std::size_t written = 0;
    ASSERT_TRUE(s.Write("BMxxxx", 6, &written));
    EXPECT_EQ(written, 6u);
    std::uint64_t pos = 99;
    ASSERT_TRUE(s.Seek(2, MemStream::Origin::Begin, &pos));
    EXPECT_EQ(pos, 2u);
    ASSERT_TRUE(s.Write("12", 2));
    EXPECT_EQ(Contents(s), "BM12xx");
    ASSERT_TRUE(s.Seek(-1, MemStream::Origin::End, &pos));
    EXPECT_EQ(pos, 5u);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u); // at the end
    ASSERT_TRUE(s.Seek(-4, MemStream::Origin::Current, &pos));
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "12x");
}

TEST(MemStream, SeekBeforeTheStartFailsAndBeyondTheEndFillsWithZeros) {
    MemStream s;
    ASSERT_TRUE(s.Write("ab", 2));
    EXPECT_FALSE(s.Seek(-3, MemStream::Origin::End));
    EXPECT_FALSE(s.Seek(-1, MemStream::Origin::Begin));
    EXPECT_EQ(s.Position(), 2u); // a failed seek leaves the position
    ASSERT_TRUE(s.Seek(4, MemStream::Origin::Begin));
    char buf[4];
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    ASSERT_TRUE(s.Write("z", 1));
    EXPECT_EQ(Contents(s), std::string("ab\0\0z", 5));
}

TEST(MemStream, SetSizeAndImpossibleWrites) {
    MemStream s;
    ASSERT_TRUE(s.Write("abcdef", 6));
    ASSERT_TRUE(s.SetSize(3));
    EXPECT_EQ(Contents(s), "abc");
    ASSERT_TRUE(s.SetSize(5));
    EXPECT_EQ(Contents(s), std::string("abc\0\0", 5));
    // More than any vector can hold: refused without touching the stream.
    std::size_t written = 7;
    EXPECT_FALSE(s.Write("x", SIZE_MAX / 2 + 10, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_FALSE(s.SetSize(SIZE_MAX / 2 + 10));
    ASSERT_TRUE(s.Seek(0, MemStream::Origin::End));
    EXPECT_FALSE(s.Write("x", SIZE_MAX - 2)); // position + size would wrap
}

} // namespace
} // namespace ostrada::platform
