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
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || ::getppid() != parent)
        return false;
    ::close_range(kHelperChannelFd + 1, ~0u, 0);
    return true;
}

bool Channel::Read(FrameHeader& header, std::vector<std::uint8_t>& payload) {
    if (!ReadExact(&header, sizeof header))
        return false;
    if (header.length > kMaxPayload) {
        platform::TraceF("sane-helper: request of %u bytes refused", header.length);
        return false;
    }
    payload.resize(header.length);
    return header.length == 0 || ReadExact(payload.data(), header.length);
}

bool Channel::Readable() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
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
