// The SANE helper's end of its socket to lld.so, on arbitrary bytes as what lld.so sent: frames
// are read as the helper reads them (requests handed out, RowsTaken taken in against the rows
// sent), and after every request the helper writes a batch of rows of a size the input picks,
// as it does while a page streams. The room it is given must be the ring's bytes at the count of
// rows sent so far.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../Protocol.h"
#include "../helper/Channel.h"
#include "platform/sharedring.h"

using namespace ostrada::sanebridge;

namespace {

// Writes what fits into the socket without waiting; the rest of the input is lost, as if lld.so
// had gone.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const int bytes = 4 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ostrada::platform::SharedRing ring;
    if (!ring.Create("ostrada-rows-fuzz", kRingBytes)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    WriteAll(fds[0], data, size);
    // lld.so has said all it will: a wait for rows taken ends at the end of the stream.
    ::shutdown(fds[0], SHUT_WR);
    // What the helper sends is read by nobody: it must never wait for that.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    {
        Channel channel(fds[1]);
        if (!channel.AttachRing(::dup(ring.Fd())))
            std::abort();
        std::uint64_t written = 0; // bytes of rows sent, counted as the helper counts them
        FrameHeader header{};
        std::vector<std::uint8_t> payload;
        int requests = 0;
        while (++requests < 10000 && channel.Read(header, payload)) {
            if (header.type == kRowsTaken || payload.size() != header.length ||
                header.length > kMaxPayload)
                std::abort();
            // A batch of rows after each request, its size taken from the request.
            std::uint64_t pick = header.type;
            for (std::size_t i = 0; i < std::min<std::size_t>(payload.size(), 8); ++i)
                pick = pick * 131 + payload[i];
            const std::size_t batch = static_cast<std::size_t>(pick % (kRingBytes + 2));
            std::uint8_t* room = channel.RowSpace(batch);
            if (!room)
                continue;
            // The room is the ring at the helper's count (seen here through a mapping of its own).
            if (batch > 0) {
                const auto mark = static_cast<std::uint8_t>(requests);
                const auto last = static_cast<std::uint8_t>(mark ^ 0xFF);
                room[batch - 1] = last;
                room[0] = mark; // a batch of one byte holds only this
                if (*ring.At(written) != mark ||
                    (batch > 1 && *ring.At(written + batch - 1) != last))
                    std::abort();
            }
            // Counted even when the frame cannot go (nobody reads; the socket is full).
            channel.SendRows(batch);
            written += batch;
            channel.Readable();
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
