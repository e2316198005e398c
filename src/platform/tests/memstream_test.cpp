#include "platform/memstream.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>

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

TEST(MemStream, WritesInPlaceIntoReservedRoom) {
    MemStream s;
    ASSERT_TRUE(s.Write("BM", 2));
    ASSERT_TRUE(s.Reserve(64));
    EXPECT_GE(s.Capacity(), 64u);
    EXPECT_EQ(Contents(s), "BM") << "reserving writes nothing";
    EXPECT_EQ(s.Position(), 2u);
    const std::uint8_t* before = s.Data();
    std::uint8_t* room = s.WriteBuffer(10);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room, s.Data() + 2) << "the room is at the position";
    EXPECT_EQ(s.Data(), before) << "reserved memory does not move";
    std::memcpy(room, "0123456789", 10);
    s.CommitWrite(4); // only part of the room used
    EXPECT_EQ(Contents(s), "BM0123");
    EXPECT_EQ(s.Position(), 6u);
    // A gap before the room reads as zeros, as with Write.
    ASSERT_TRUE(s.Seek(2, MemStream::Origin::End));
    room = s.WriteBuffer(1);
    ASSERT_NE(room, nullptr);
    *room = 'z';
    s.CommitWrite(1);
    EXPECT_EQ(Contents(s), std::string("BM0123\0\0z", 9));
    // An unused room changes nothing.
    ASSERT_NE(s.WriteBuffer(100), nullptr);
    s.CommitWrite(0);
    EXPECT_EQ(s.Size(), 9u);
    EXPECT_EQ(s.WriteBuffer(SIZE_MAX - 4), nullptr) << "position + size would wrap";
}

TEST(MemStream, ClearKeepsTheMemoryForTheNextContents) {
    MemStream s;
    ASSERT_TRUE(s.Reserve(3u << 20));
    ASSERT_TRUE(s.Write("first page", 10));
    const std::uint8_t* memory = s.Data();
    const std::size_t capacity = s.Capacity();
    s.Clear();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0u);
    char buf[4];
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    ASSERT_TRUE(s.Write("next", 4));
    EXPECT_EQ(Contents(s), "next");
    EXPECT_EQ(s.Data(), memory);
    EXPECT_EQ(s.Capacity(), capacity);
    // Moving hands the memory over; the stream moved from is empty and usable.
    MemStream moved(std::move(s));
    EXPECT_EQ(Contents(moved), "next");
    EXPECT_EQ(moved.Data(), memory);
    EXPECT_EQ(s.Size(), 0u);
    ASSERT_TRUE(s.Write("again", 5));
    moved = std::move(s);
    EXPECT_EQ(Contents(moved), "again");
}

// Streams grow across the size where they move from the heap to a mapping of their own, and
// mappings grow further; every way of growing keeps the bytes written so far.
TEST(MemStream, LargeStreamsKeepTheirBytesWhileGrowing) {
    struct Step {
        const char* how;
        std::size_t size;
    };
    const Step steps[] = {{"write", 1000},        {"write", 1u << 20},       {"reserve", 3u << 20},
                          {"write", 5u << 20},    {"set size", 9u << 20},    {"room", 17u << 20},
                          {"reserve", 40u << 20}, {"write", (40u << 20) + 3}};
    MemStream s;
    std::string expected;
    unsigned char next = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.how) + " to " + std::to_string(step.size));
        const std::string how = step.how;
        if (how == "reserve") {
            ASSERT_TRUE(s.Reserve(step.size));
            EXPECT_GE(s.Capacity(), step.size);
        } else if (how == "set size") {
            ASSERT_TRUE(s.SetSize(step.size));
            expected.resize(step.size, '\0');
            ASSERT_TRUE(s.Seek(0, MemStream::Origin::End));
        } else {
            std::string chunk(step.size - expected.size(), '\0');
            for (char& c : chunk)
                c = static_cast<char>(next++);
            if (how == "write") {
                ASSERT_TRUE(s.Write(chunk.data(), chunk.size()));
            } else {
                std::uint8_t* room = s.WriteBuffer(chunk.size());
                ASSERT_NE(room, nullptr);
                std::memcpy(room, chunk.data(), chunk.size());
                s.CommitWrite(chunk.size());
            }
            expected += chunk;
        }
        ASSERT_EQ(s.Size(), expected.size());
        ASSERT_TRUE(Contents(s) == expected) << "bytes changed";
    }
    ASSERT_TRUE(s.SetSize(10));
    EXPECT_EQ(Contents(s), expected.substr(0, 10));
}

TEST(MemStream, PinnedBytesNeverMove) {
    MemStream s;
    ASSERT_TRUE(s.Reserve(100));
    ASSERT_TRUE(s.Write("abc", 3));
    s.SetPinned(true);
    const std::uint8_t* where = s.Data();
    const std::size_t capacity = s.Capacity();
    // Within the memory it has, a pinned stream works as ever.
    std::string fill(capacity - 3, 'x');
    ASSERT_TRUE(s.Write(fill.data(), fill.size()));
    ASSERT_TRUE(s.SetSize(10));
    ASSERT_TRUE(s.Reserve(capacity));
    // Anything that would need more memory fails and changes nothing.
    ASSERT_TRUE(s.Seek(static_cast<std::int64_t>(capacity), MemStream::Origin::Begin));
    EXPECT_FALSE(s.Write("y", 1));
    EXPECT_EQ(s.WriteBuffer(1), nullptr);
    EXPECT_FALSE(s.SetSize(capacity + 1));
    EXPECT_FALSE(s.Reserve(capacity + 1));
    EXPECT_EQ(s.Data(), where);
    EXPECT_EQ(s.Size(), 10u);
    EXPECT_EQ(Contents(s), "abcxxxxxxx");
    s.SetPinned(false);
    EXPECT_TRUE(s.Write("y", 1));
    EXPECT_EQ(s.Size(), capacity + 1);
}

} // namespace
} // namespace ostrada::platform
