/*
 * Carries one-line text commands over a Unix stream socket, with both the serving and the asking
 * side. The server's thread takes connections one after another, reads a line, calls the handler
 * on that same thread and sends back what it returns, so handler calls never overlap and a slow
 * one holds up the next client. No length is sent: closing the connection marks the end of an
 * answer. Stop wakes the thread through a pipe polled beside the listening socket.
 */
#include "Panel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ostrada::wsdsim {

namespace {

// How long the panel waits for a client's command line.
constexpr int kCommandTimeoutMs = 5000;

// The `>=` keeps one zero byte from the memset as the path's terminator: with Linux's 108-byte
// sun_path, 107 characters fit and 108 are refused.
bool MakeAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "panel path empty or too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Recomputed every round, so a poll cut short by a signal does not extend the deadline.
        // The cast truncates: less than a millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        // A peer that has already closed gives an error here; without MSG_NOSIGNAL the SIGPIPE
        // would by default end the whole process.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

PanelServer::~PanelServer() {
    Stop();
}

bool PanelServer::Start(const std::string& path, Handler handler, std::string& error) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr, error))
        return false;
    struct stat st;
    // lstat judges the path itself, so a symbolic link is refused even if it leads to a socket. A
    // leftover socket has to go first, or bind fails with the address in use.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return false;
        }
        unlink(path.c_str());
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 8) != 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) {
        // The message is built before Stop, whose close calls may change errno. path_ is still
        // empty here, so Stop closes the descriptors without unlinking anything.
        error = path + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    path_ = path;
    // Run reads handler_ without a lock, so it must be set before the thread starts.
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PanelServer::Stop() {
    // Joining comes before closing, because the thread still uses these descriptors. A command in
    // progress is finished first. On a server that never started, or was already stopped, every
    // step here does nothing.
    if (thread_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
}

void PanelServer::Run() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listener, so a stop wins over clients still waiting to be accepted.
        if (p[1].revents)
            return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // One deadline covers the whole line, so a client sending a byte at a time cannot hold the
        // thread longer.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
        std::string line;
        bool complete = false;
        char buffer[256];
        while (line.size() <= kMaxPanelLine && WaitFor(fd, POLLIN, deadline)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // A client may end its command by closing its sending side instead of sending a
                // newline, but closing without any bytes is not a command.
                complete = !line.empty();
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
            if (line.find('\n') != std::string::npos) {
                line.erase(line.find('\n'));
                complete = true;
                break;
            }
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer;
        // The length is tested again because the last chunk can bring both the newline and the
        // excess: 1000 bytes followed by 200 more and a newline arrive as complete, yet too long.
        if (!complete || line.size() > kMaxPanelLine)
            answer = "error: expected one command line of at most 1024 bytes\n";
        else
            answer = handler_(line);
        // The handler may have used up the reading deadline, so the answer gets a fresh one.
        WriteAll(fd, answer,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs));
        close(fd);
    }
}

bool SendPanelCommand(const std::string& path, std::string_view line, std::string& answer,
                      std::string& error, int timeoutMs) {
    answer.clear();
    sockaddr_un addr;
    if (!MakeAddress(path, addr, error))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string request(line);
    request += '\n';
    bool ok = WriteAll(fd, request, deadline);
    char buffer[4096];
    while (ok) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            ok = false;
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
        // The limit is tested after appending, so on failure `answer` can hold partial text and
        // should be used only when the result is true.
        if (answer.size() > kMaxPanelAnswer)
            ok = false;
    }
    close(fd);
    if (!ok)
        error = path + ": no complete answer";
    return ok;
}

} // namespace ostrada::wsdsim
