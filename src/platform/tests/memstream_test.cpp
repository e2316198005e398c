#include "platform/memstream.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Resident memory pages among the stream's memory (its whole capacity).
std::size_t ResidentBytes(const MemStream& s) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> map((s.Capacity() + page - 1) / page);
    if (::mincore(const_cast<std::uint8_t*>(s.Data()), s.Capacity(), map.data()) != 0)
        return SIZE_MAX;
    std::size_t resident = 0;
    for (const unsigned char m : map)
        resident += (m & 1) ? page : 0;
    return resident;
}

// The byte at offset `i` of the test's contents.
std::uint8_t ByteAt(std::size_t i) {
    return static_cast<std::uint8_t>(i * 7 + i / 4093 + 1);
}

// A reader going through a 40 MiB stream 1 MiB behind its writer: recycled, the stream holds a
// few MiB of memory at any moment, the bytes not yet read are intact, the header kept, the
// bytes read are zeros.
// With huge pages (the default) and without.
class MemStreamRecycling : public ::testing::TestWithParam<bool> {};

TEST_P(MemStreamRecycling, RecycledMemoryFollowsTheWriter) {
    constexpr std::size_t kTotal = 40u << 20, kBlock = 200000, kBehind = 1u << 20, kHeader = 54;
    MemStream s;
    s.SetHugePages(GetParam());
    ASSERT_TRUE(s.Reserve(kTotal + kBlock));
    s.SetPinned(true); // recycling moves no byte the stream holds
    const std::uint8_t* where = s.Data();
    std::size_t recycled = 0, mostResident = 0;
    while (s.Size() < kTotal) {
        const std::size_t n = std::min(kBlock, kTotal - s.Size());
        std::uint8_t* room = s.WriteBuffer(n);
        ASSERT_NE(room, nullptr);
        for (std::size_t i = 0; i < n; ++i)
            room[i] = ByteAt(s.Size() + i);
        s.CommitWrite(n);
        const std::size_t upto = s.Size() > kBehind ? s.Size() - kBehind : 0;
        // What is still to be read is intact before it is recycled.
        for (std::size_t i = upto; i < s.Size(); i += 4099)
            ASSERT_EQ(s.Data()[i], ByteAt(i)) << i;
        if (upto >= kHeader)
            recycled += s.Recycle(kHeader, upto);
        mostResident = std::max(mostResident, ResidentBytes(s));
    }
    EXPECT_EQ(s.Data(), where);
    EXPECT_GE(recycled, kTotal - kBehind - (256u << 10));
    EXPECT_LE(recycled, kTotal - kBehind);
    EXPECT_LE(mostResident, 4u << 20) << "the stream kept its memory";
    for (std::size_t i = 0; i < kHeader; ++i)
        ASSERT_EQ(s.Data()[i], ByteAt(i)) << i;
    for (std::size_t i = kHeader; i < recycled; i += 4099)
        ASSERT_EQ(s.Data()[i], 0) << i;
    for (std::size_t i = recycled; i < kTotal; i += 97)
        ASSERT_EQ(s.Data()[i], ByteAt(i)) << i;

    // Emptied and written again from the start, then grown beyond its memory (no longer
    // pinned): every byte written is kept.
    s.SetPinned(false);
    s.Clear();
    std::string again(3u << 20, '\0');
    for (std::size_t i = 0; i < again.size(); ++i)
        again[i] = static_cast<char>(ByteAt(i + 5));
    ASSERT_TRUE(s.Write(again.data(), again.size()));
    EXPECT_EQ(s.Recycle(kHeader, 1u << 20), 1u << 20);
    ASSERT_TRUE(s.Reserve(s.Capacity() + (8u << 20)));
    ASSERT_TRUE(s.Write("end", 3));
    EXPECT_EQ(Contents(s).substr(0, kHeader), again.substr(0, kHeader));
    EXPECT_EQ(Contents(s).substr(1u << 20, again.size() - (1u << 20)), again.substr(1u << 20));
    EXPECT_EQ(Contents(s).substr(again.size()), "end");
}

INSTANTIATE_TEST_SUITE_P(HugePages, MemStreamRecycling, ::testing::Bool());

// Recycling never leaves the stream's memory with a gap another thread's mapping could take:
// while one thread recycles, another keeps asking for a small mapping right where the next
// piece to be recycled lies (a hint the kernel honours only where nothing is mapped). A block
// it got there would be lost under the stream's memory or, unmapped, leave a hole in it where
// the rows of the stream's next contents fault.
TEST(MemStream, RecyclingLeavesNoGapForOtherMappings) {
    constexpr std::size_t kTotal = 64u << 20, kBlock = 7440 * 16, kBehind = 1u << 20;
    MemStream s;
    s.SetHugePages(false);
    ASSERT_TRUE(s.Reserve(kTotal + kBlock));
    s.SetPinned(true);
    std::atomic<std::uintptr_t> next{reinterpret_cast<std::uintptr_t>(s.Data())};
    std::atomic<bool> done{false};
    std::vector<void*> taken; // blocks the other thread got inside the stream
    std::thread other([&] {
        const std::size_t size = 7 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        while (!done.load(std::memory_order_relaxed)) {
            void* hint = reinterpret_cast<void*>(next.load(std::memory_order_relaxed));
            void* p =
                ::mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                continue;
            if (p == hint)
                taken.push_back(p);
            else
                ::munmap(p, size);
        }
        for (void* p : taken)
            ::munmap(p, size);
    });
    std::size_t recycled = 0;
    while (s.Size() < kTotal) {
        std::uint8_t* room = s.WriteBuffer(kBlock);
        ASSERT_NE(room, nullptr);
        std::memset(room, 0x5a, kBlock);
        s.CommitWrite(kBlock);
        if (s.Size() > kBehind)
            recycled += s.Recycle(0, s.Size() - kBehind);
        next = reinterpret_cast<std::uintptr_t>(s.Data() + recycled);
    }
    done = true;
    other.join();
    EXPECT_GT(recycled, kTotal / 2);
    EXPECT_TRUE(taken.empty()) << taken.size()
                               << " blocks of another thread were mapped inside the stream";
    ASSERT_NE(ResidentBytes(s), SIZE_MAX) << "a gap in the stream's memory"; // mincore fails on one
    // The stream's memory, written again from the start, takes every byte.
    s.Clear();
    std::string again(kTotal, 'r');
    ASSERT_TRUE(s.Write(again.data(), again.size()));
}

TEST(MemStream, RecyclingAskedWhatItCannotDoDoesNothing) {
    MemStream small;
    ASSERT_TRUE(small.Write("abcdef", 6));
    EXPECT_EQ(small.Recycle(2, 6), 0u) << "a stream on the heap";
    EXPECT_EQ(Contents(small), "abcdef");
    MemStream large;
    std::string bytes(3u << 20, 'q');
    ASSERT_TRUE(large.Write(bytes.data(), bytes.size()));
    EXPECT_EQ(large.Recycle(5000, 2u << 20), 0u) << "more to keep than a header";
    EXPECT_EQ(large.Recycle(10, 5), 0u) << "an end before what is kept";
    EXPECT_EQ(large.Recycle(0, 200000), 0u) << "less than a piece";
    EXPECT_TRUE(Contents(large) == bytes);
}

} // namespace
} // namespace ostrada::platform
