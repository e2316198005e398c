// The helper's end of the channel against a hand-driven lld.so end: the ring of rows, its room,
// and requests that come while the helper waits for room.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../Protocol.h"
#include "../helper/Channel.h"
#include "platform/sharedring.h"

namespace ostrada::sanebridge {
namespace {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
        ASSERT_TRUE(m_ring.Create("ostrada-rows-test", kRingBytes));
        m_channel = std::make_unique<Channel>(m_fds[1]);
        ASSERT_TRUE(m_channel->AttachRing(::dup(m_ring.Fd())));
    }
    void TearDown() override {
        m_channel.reset();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    // lld.so's end: sends a frame.
    void Send(std::uint32_t type, const void* data, std::uint32_t size) {
        const FrameHeader header{type, size};
        ASSERT_EQ(::write(m_fds[0], &header, sizeof header), static_cast<ssize_t>(sizeof header));
        if (size > 0) {
            ASSERT_EQ(::write(m_fds[0], data, size), static_cast<ssize_t>(size));
        }
    }
    // lld.so's end: reads a Rows frame; the bytes it announces.
    std::uint64_t ReadRows() {
        FrameHeader header{};
        RingCount count{};
        EXPECT_EQ(::read(m_fds[0], &header, sizeof header), static_cast<ssize_t>(sizeof header));
        EXPECT_EQ(header.type, kRows);
        EXPECT_EQ(header.length, sizeof count);
        EXPECT_EQ(::read(m_fds[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
        return count.bytes;
    }
    // The helper fills the whole ring: rows lld.so has not taken yet.
    void FillRing() {
        std::uint8_t* at = m_channel->RowSpace(kRingBytes);
        ASSERT_NE(at, nullptr);
        std::memset(at, 0x5A, kRingBytes);
        ASSERT_TRUE(m_channel->SendRows(kRingBytes));
        EXPECT_EQ(ReadRows(), kRingBytes);
        EXPECT_EQ(m_ring.Data()[kRingBytes - 1], 0x5A) << "lld.so sees the rows in place";
    }

    int m_fds[2] = {-1, -1};
    platform::SharedRing m_ring; // lld.so's mapping
    std::unique_ptr<Channel> m_channel;
};

class RowsTakenWhen : public ChannelTest, public ::testing::WithParamInterface<bool> {};

// One RowsTaken frame is enough to end the wait for room, whether it comes before the helper
// looks for room or while it waits (a wait that missed it would never end: the case's time
// limit fails it).
TEST_P(RowsTakenWhen, OneRowsTakenEndsTheWaitForRoom) {
    const bool early = GetParam();
    FillRing();
    const RingCount taken{kRingBytes};
    if (early)
        Send(kRowsTaken, &taken, sizeof taken);
    std::atomic<std::uint8_t*> room{nullptr};
    std::thread helper([&] { room = m_channel->RowSpace(kRowBatch); });
    if (!early)
        Send(kRowsTaken, &taken, sizeof taken);
    helper.join();
    // The helper's own mapping of the ring lies elsewhere: compare offsets through a write.
    ASSERT_NE(room.load(), nullptr);
    room.load()[0] = 0xA5;
    EXPECT_EQ(m_ring.Data()[0], 0xA5) << "the ring's start again, after a lap";
}

INSTANTIATE_TEST_SUITE_P(Channel, RowsTakenWhen, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "BeforeTheWait" : "DuringTheWait"; });

// A request that comes while the helper waits for room ends the wait: RowSpace gives no room,
// Read hands the request over; RowsTaken frames never reach Read.
TEST_F(ChannelTest, ARequestEndsTheWaitForRoom) {
    FillRing();
    const RingCount half{kRingBytes / 2};
    Send(kRowsTaken, &half, sizeof half);
    Send(kCancel, nullptr, 0);
    EXPECT_EQ(m_channel->RowSpace(kRingBytes), nullptr);
    FrameHeader header{};
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(m_channel->Read(header, payload));
    EXPECT_EQ(header.type, kCancel);
    EXPECT_NE(m_channel->RowSpace(kRingBytes / 2), nullptr) << "the half taken is free";
}

// RowsTaken beyond what was sent, or going back, is a broken protocol: the channel is gone.
TEST_F(ChannelTest, RowsTakenOutOfBoundsEndsTheChannel) {
    FillRing();
    const RingCount tooMany{kRingBytes + 1};
    Send(kRowsTaken, &tooMany, sizeof tooMany);
    EXPECT_EQ(m_channel->RowSpace(1), nullptr);
    FrameHeader header{};
    std::vector<std::uint8_t> payload;
    EXPECT_FALSE(m_channel->Read(header, payload));
}

} // namespace
} // namespace ostrada::sanebridge
