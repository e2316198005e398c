#include "HelperProcess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../Protocol.h"
#include "../Trace.h"

extern char** environ;

namespace ostrada::sanebridge {

namespace {

void Anchor() {}

} // namespace

const char* HelperFor(const std::string& deviceName) {
    return deviceName.starts_with("wsd:") ? "ostrada-wsd-helper" : "ostrada-sane-helper";
}

std::string HelperPath(const char* program) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        path = resolved;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return folder + "/" + program;
}

bool HelperProcess::Start(const char* program) {
    Kill();
    const std::string path = HelperPath(program);
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) {
        Trace("lld: no helper program at %s", path.empty() ? "(unknown folder)" : path.c_str());
        return false;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        Trace("lld: socketpair: %s", std::strerror(errno));
        return false;
    }
    // Rows travel in batches of about 256 KiB. Room for several batches in flight (the system
    // caps the size asked for at its own maximum) lets the helper, and the backend behind it,
    // go on reading while the agent stores rows; with the default (about 200 KiB) it waits for
    // every batch to be taken.
    const int socketBytes = 4 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &socketBytes, sizeof socketBytes);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &socketBytes, sizeof socketBytes);
    // dup2 onto the same number would keep close-on-exec set; keep the child's end elsewhere.
    if (sv[1] == kHelperChannelFd) {
        const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kHelperChannelFd + 1);
        ::close(sv[1]);
        if (moved < 0) {
            ::close(sv[0]);
            return false;
        }
        sv[1] = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_adddup2(&actions, sv[1], kHelperChannelFd);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The helper starts with a clean signal state whatever the agent's threads have set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    // A process group of its own: processes a backend forks (some read the device in a child)
    // end with the helper.
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                          POSIX_SPAWN_SETPGROUP);

    const std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--parent"),
                    const_cast<char*>(parent.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
        Trace("lld: cannot start %s: %s", path.c_str(), std::strerror(rc));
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
                Trace("lld: helper %d did not end after SIGKILL", static_cast<int>(m_pid));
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
