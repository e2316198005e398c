/*
 * Moves whole frames between the helper and lld.so and keeps the two running byte counts that
 * govern the shared ring. Incoming frames pass through NextFrame: a valid RowsTaken raises
 * m_taken, while a request stays parked in m_header and m_payload, with m_pending set, until Read
 * hands it out. Nothing more is read from the socket while one is parked, because the next frame
 * would overwrite it. Rows leave by RowSpace, a write into the ring, then SendRows. Once set,
 * m_gone stays set and ends all reading.
 */
#include "Channel.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/trace.h"

namespace ostrada::sanebridge {

bool Channel::EnterHelperProcess(int argc, char** argv) {
    pid_t parent = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--parent") == 0)
            parent = static_cast<pid_t>(std::atol(argv[i + 1]));
    // With the signal ignored, a write to a closed socket fails with an error, which Send reports
    // as false, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after prctl on purpose: a parent that died before the call would send no signal, but
    // by then getppid no longer returns its pid.
    if (parent <= 0 || ::getppid() != parent)
        return false;
    ::close_range(kHelperRingFd + 1, ~0u, 0);
    return true;
}

bool Channel::AttachRing(int fd) {
    return m_ring.Attach(fd, kRingBytes);
}

Channel::Frame Channel::NextFrame() {
    if (!ReadExact(&m_header, sizeof m_header))
        return Frame::Gone;
    if (m_header.length > kMaxPayload) {
        platform::TraceF("helper: request of %u bytes refused", m_header.length);
        return Frame::Gone;
    }
    m_payload.resize(m_header.length);
    if (m_header.length > 0 && !ReadExact(m_payload.data(), m_header.length))
        return Frame::Gone;
    if (m_header.type != kRowsTaken)
        return Frame::Request;
    RingCount taken{};
    if (m_payload.size() == sizeof taken)
        std::memcpy(&taken, m_payload.data(), sizeof taken);
    // The count is a running total, so it may not go back or pass what was written: with m_taken
    // 100 and m_written 300, 100 to 300 is accepted. This keeps the subtraction in HasRoom from
    // wrapping.
    if (m_payload.size() != sizeof taken || taken.bytes < m_taken || taken.bytes > m_written) {
        platform::TraceF("helper: rows taken out of bounds");
        return Frame::Gone;
    }
    m_taken = taken.bytes;
    return Frame::Taken;
}

void Channel::TakeFrame() {
    const Frame frame = NextFrame();
    m_pending = frame == Frame::Request;
    m_gone = frame == Frame::Gone;
}

bool Channel::Read(FrameHeader& header, std::vector<std::uint8_t>& payload) {
    while (!m_pending && !m_gone)
        TakeFrame();
    if (m_gone)
        return false;
    m_pending = false;
    header = m_header;
    // Swapping avoids a copy and leaves the caller's old buffer here, where NextFrame resizes and
    // overwrites it.
    payload.swap(m_payload);
    return true;
}

bool Channel::Readable() {
    pollfd p{m_fd, POLLIN, 0};
    while (!m_pending && !m_gone && ::poll(&p, 1, 0) > 0)
        TakeFrame();
    return m_pending || m_gone;
}

bool Channel::HasRoom(std::size_t bytes) const {
    // With a 4 MiB ring, 5 MiB written and 2 MiB taken, 3 MiB are in flight, so 1 MiB more just
    // fits.
    return m_written + bytes - m_taken <= m_ring.Size();
}

std::uint8_t* Channel::RowSpace(std::size_t bytes) {
    if (!m_ring.Valid() || bytes > m_ring.Size())
        return nullptr;
    if (!m_pending && !m_gone && HasRoom(bytes))
        return m_ring.At(m_written);
    for (;;) {
        // What lld.so sent meanwhile first: a request, or rows taken (which may make the room).
        if (Readable())
            return nullptr;
        if (HasRoom(bytes))
            return m_ring.At(m_written);
        // lld.so sends RowsTaken before it waits for rows: the wait ends.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
            m_gone = true;
            return nullptr;
        }
    }
}

bool Channel::SendRows(std::size_t bytes) {
    if (!HasRoom(bytes))
        return false;
    m_written += bytes;
    // The frame carries the size of this batch, not the running total that RowsTaken uses.
    const RingCount count{bytes};
    return Send(kRows, &count, sizeof count);
}

bool Channel::Send(std::uint32_t type, const void* data, std::size_t size) {
    FrameHeader header{type, static_cast<std::uint32_t>(size)};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
    int count = size > 0 ? 2 : 1;
    iovec* part = parts;
    while (count > 0) {
        const ssize_t n = ::writev(m_fd, part, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(n);
        // Steps over what a short write already sent: if 10 bytes of an 8-byte header and 8-byte
        // payload went out, the header is dropped and the payload resumes at offset 2 with 6 bytes
        // left.
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

bool Channel::ReadExact(void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void ServeRequests(Channel& channel, RequestHandler& handler) {
    FrameHeader header{};
    std::vector<std::uint8_t> payload;
    for (;;) {
        // OnGone does not return, so the switch below sees just headers that Read filled in.
        if (!channel.Read(header, payload))
            handler.OnGone();
        switch (header.type) {
        case kOpen:
            handler.OnOpen(payload);
            break;
        case kConfigure:
            handler.OnConfigure(payload);
            break;
        case kParams:
            handler.OnParams();
            break;
        case kStart:
            handler.OnStart();
            break;
        case kCancel:
            handler.OnCancel();
            break;
        case kClose:
            handler.OnClose(); // ends the process
            break;
        default:
            handler.OnUnknown();
            break;
        }
    }
}

} // namespace ostrada::sanebridge
