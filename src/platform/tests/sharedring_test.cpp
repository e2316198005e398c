/*
 * Checks a ring of shared memory that is mapped twice in a row, so that a span running over its
 * end is still one contiguous range. One ring creates the memory and a second attaches to a
 * duplicate of its descriptor, and each must see the other's size and bytes. The remaining tests
 * cover descriptors that Attach refuses and the release of the mappings.
 */
#include "platform/sharedring.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace ostrada::platform {
namespace {

// Lines of this process's maps that name `name`.
int MappingsNamed(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find(name) != std::string::npos;
    return count;
}

TEST(SharedRing, SpansPastTheEndAreContiguousAndSharedWithAnAttachedMapping) {
    SharedRing ring;
    ASSERT_TRUE(ring.Create("ostrada-ring-test", 5000));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The requested size is rounded up to whole pages: with pages of 4096 bytes, 5000 cannot stay
    // 5000 and becomes at least 8192.
    EXPECT_EQ(ring.Size() % page, 0u);
    EXPECT_GE(ring.Size(), 5000u);

    SharedRing other;
    ASSERT_TRUE(other.Attach(::dup(ring.Fd()), 1 << 20));
    EXPECT_EQ(other.Size(), ring.Size());

    // A span written across the ring's end through one mapping reads back whole through the
    // other, and its tail is at the ring's start.
    const std::uint64_t start = 3 * ring.Size() - 10;
    std::string text = "across the end of the ring";
    // The position is 10 bytes short of three times the size, so At has to reduce it to an offset
    // within the ring. Ten bytes fit before the end, and text[10] lands at offset 0.
    std::copy(text.begin(), text.end(), ring.At(start));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(other.At(start)), text.size()), text);
    EXPECT_EQ(other.Data()[0], static_cast<std::uint8_t>(text[10]));
}

TEST(SharedRing, AttachRefusesWhatIsNotARing) {
    SharedRing big;
    ASSERT_TRUE(big.Create("ostrada-ring-test", 64 * 1024));
    SharedRing ring;
    EXPECT_FALSE(ring.Attach(::dup(big.Fd()), 4096)) << "larger than allowed";
    EXPECT_FALSE(ring.Valid());

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_FALSE(ring.Attach(pipe[0], 1 << 20)) << "a pipe";
    ::close(pipe[1]);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("not whole pages", file);
    std::fflush(file);
    // The text is 15 bytes long, which is no multiple of a page.
    EXPECT_FALSE(ring.Attach(::dup(::fileno(file)), 1 << 20)) << "a file of odd size";
    std::fclose(file);
    EXPECT_FALSE(ring.Attach(-1, 1 << 20));
}

TEST(SharedRing, NothingStaysMappedAfterReset) {
    const std::string name = "ostrada-ring-gone";
    {
        SharedRing ring;
        ASSERT_TRUE(ring.Create(name.c_str(), 4096));
        SharedRing moved = std::move(ring);
        // The move has to leave the source empty, or both objects would own the same mappings.
        EXPECT_FALSE(ring.Valid());
        EXPECT_EQ(MappingsNamed(name), 2) << "the two halves";
    }
    // Leaving the block destroys both objects, and with them both halves have to be unmapped.
    EXPECT_EQ(MappingsNamed(name), 0);
}

} // namespace
} // namespace ostrada::platform
