#include "HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../Protocol.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/trace.h"

namespace ostrada::sanebridge {

namespace {

void Anchor() {}

} // namespace

const char* HelperFor(const std::string& deviceName) {
    return deviceName.starts_with("wsd:") ? "ostrada-wsd-helper" : "ostrada-sane-helper";
}

std::string HelperPath(const char* program) {
    const std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&Anchor));
    if (path.empty())
        return {};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return folder + "/" + program;
}

bool HelperProcess::Start(const char* program) {
    Kill();
    const std::string path = HelperPath(program);
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) {
        platform::TraceF("lld: no helper program at %s",
                         path.empty() ? "(unknown folder)" : path.c_str());
        return false;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        platform::TraceF("lld: socketpair: %s", std::strerror(errno));
        return false;
    }
    // Rows travel in batches of about 256 KiB. Room for several batches in flight (the system
    // caps the size asked for at its own maximum) lets the helper, and the backend behind it,
    // go on reading while the agent stores rows; with the default (about 200 KiB) it waits for
    // every batch to be taken.
    const int socketBytes = 4 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &socketBytes, sizeof socketBytes);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &socketBytes, sizeof socketBytes);
    // The helper's standard error stays the agent's (a backend's complaints land there); its
    // own process group takes along processes a backend forks (some read the device in a
    // child), so they end with the helper.
    platform::ProcessOptions options;
    options.descriptors = {{sv[1], kHelperChannelFd}};
    options.nullErrors = false;
    options.newProcessGroup = true;
    const std::string parent = std::to_string(platform::CurrentProcessId());
    int error = 0;
    const int pid = platform::StartProcess({path, "--parent", parent}, options, &error);
    ::close(sv[1]);
    if (pid < 0) {
        platform::TraceF("lld: cannot start %s: %s", path.c_str(), std::strerror(error));
        ::close(sv[0]);
        return false;
    }
    m_pid = pid;
    m_fd = sv[0];
    return true;
}

void HelperProcess::Kill() {
    if (m_pid > 0) {
        // Opened before the signal, so that it refers to this child even once it is gone.
        // (The system call itself: the C library's header of this version lacks C linkage.)
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        // A process inside an uninterruptible device call dies only when the call returns;
        // never wait for that for long (5 s). An unreaped child is reaped by init after the
        // agent. The process descriptor becomes readable the moment the child ends, so the
        // usual end costs no waiting in steps.
        int tries = 2500; // of 2 ms each, without a process descriptor
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
            tries = 1; // it has ended, or the 5 s are over
        }
        const timespec step{0, 2 * 1000 * 1000};
        for (int i = 0; i < tries; ++i) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno != EINTR))
                break;
            if (i == tries - 1)
                platform::TraceF("lld: helper %d did not end after SIGKILL",
                                 static_cast<int>(m_pid));
            else if (r == 0)
                ::nanosleep(&step, nullptr);
        }
        m_pid = -1;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace ostrada::sanebridge
