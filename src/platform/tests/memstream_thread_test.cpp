// Memory made ready for a stream ahead of time (MemStream::PrepareMemory) is faulted in by a
// thread of its own while the stream that took it over is written: the bytes must be exactly
// what was written, whatever the order in which the two reach a page.
#include "platform/memstream.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace ostrada::platform {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 12));
    return v;
}

TEST(MemStreamPrepared, StreamsTakingPreparedMemoryKeepWhatIsWritten) {
    const std::size_t page = (24u << 20) + 12345;
    MemStream::PrepareMemory(page);
    MemStream::PrepareMemory(page); // a second one while the first waits: ignored
    const auto bytes = Pattern(page, 1);
    MemStream first;
    ASSERT_TRUE(first.Write(bytes.data(), 54));
    ASSERT_TRUE(first.Reserve(page));
    // Written in blocks, as rows arrive, while the memory is still being faulted in.
    for (std::size_t at = 54; at < page; at += 300000) {
        const std::size_t n = std::min<std::size_t>(300000, page - at);
        std::uint8_t* room = first.WriteBuffer(n);
        ASSERT_NE(room, nullptr);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n), room);
        first.CommitWrite(n);
    }
    ASSERT_EQ(first.Size(), page);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), first.Data()));

    // Growing past the prepared memory moves the bytes along with it.
    ASSERT_TRUE(first.Reserve(page + (8u << 20)));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), first.Data()));

    // Prepared memory too small for a stream is left alone; the stream gets its own.
    MemStream::PrepareMemory(3u << 20);
    MemStream big;
    const auto more = Pattern(6u << 20, 2);
    ASSERT_TRUE(big.Write(more.data(), more.size()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), big.Data()));
    // ... and a stream that fits takes it, and goes while it may still be faulted in.
    {
        MemStream small;
        ASSERT_TRUE(small.Reserve(3u << 20));
        ASSERT_TRUE(small.Write(more.data(), 1000));
        EXPECT_TRUE(std::equal(more.begin(), more.begin() + 1000, small.Data()));
    }
}

} // namespace
} // namespace ostrada::platform
