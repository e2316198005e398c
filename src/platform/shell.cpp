#include "platform/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

std::mutex& LauncherMutex() {
    static std::mutex m;
    return m;
}

Launcher& TestLauncher() {
    static Launcher launcher;
    return launcher;
}

// The started program is not waited for, but it must not stay a zombie while the agent runs
// on: a detached thread waits for exactly that child and ends with it.
void ReapLater(pid_t pid) {
    try {
        std::thread(WithSignalStack([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        })).detach();
    } catch (...) {
        // No thread: the child is reaped by init once the agent ends.
    }
}

bool Spawn(const std::vector<std::string>& argv, bool hidden) {
    if (argv.empty() || argv[0].empty())
        return false;
    // Neither program talks to the user's terminal: what they print is not the agent's to
    // show (the desktop's opener reports its own troubles there).
    ProcessOptions options;
    options.newSession = hidden;
    options.searchPath = true;
    int error = 0;
    const int pid = StartProcess(argv, options, &error);
    if (pid < 0) {
        TraceF("ostrada: cannot start %s: %s", argv[0].c_str(), std::strerror(error));
        return false;
    }
    ReapLater(pid);
    return true;
}

bool Launch(const std::vector<std::string>& argv, bool hidden) {
    {
        std::lock_guard lock(LauncherMutex());
        if (TestLauncher())
            return TestLauncher()(argv, hidden);
    }
    return Spawn(argv, hidden);
}

} // namespace

bool HasGraphicalSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

bool ShellOpen(const std::string& path) {
    if (path.empty())
        return false;
    // Without a desktop there is nothing to open a file in: the opener would only fall back to
    // a terminal program or fail with messages of its own.
    if (!HasGraphicalSession()) {
        TraceF("no graphical session: %s is not opened", path.c_str());
        return false;
    }
    // xdg-open takes a leading '-' as an option; a relative name gets "./" in front so a file
    // name can never change what the program does.
    const std::string target = path[0] == '-' ? "./" + path : path;
    return Launch({"xdg-open", target}, false);
}

bool StartHidden(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return Launch(argv, true);
}

// The descriptor a program started by StartAndAwaitAnswer answers on.
constexpr int kAnswerDescriptor = 3;

bool StartAndAwaitAnswer(const std::vector<std::string>& argv, int answerLimitMs) {
    if (argv.empty() || argv[0].empty())
        return false;
    {
        std::lock_guard lock(LauncherMutex());
        if (TestLauncher())
            return TestLauncher()(argv, true);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        TraceF("ostrada: no pipe for %s: %s", argv[0].c_str(), std::strerror(errno));
        return false;
    }
    ProcessOptions options;
    options.newSession = true;
    options.descriptors = {{pipeFds[1], kAnswerDescriptor}};
    int error = 0;
    const int pid = StartProcess(argv, options, &error);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        TraceF("ostrada: cannot start %s: %s", argv[0].c_str(), std::strerror(error));
        return false;
    }
    ReapLater(pid);
    // The answer is one short line; the pipe's end (the program closed it or ended) ends the
    // wait as well, so the limit only matters for a program that hangs before it answers.
    std::string answer;
    pollfd entry{pipeFds[0], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, answerLimitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || answer.size() > 16)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.find('\n') != std::string::npos)
            break;
    }
    ::close(pipeFds[0]);
    return answer == "ok\n";
}

void AnswerStarterOk() {
    static const char kOk[] = "ok\n";
    if (::write(kAnswerDescriptor, kOk, sizeof kOk - 1) < 0) {
        // The starter is gone: nobody to tell.
    }
    ::close(kAnswerDescriptor);
}

void SetLauncherForTesting(Launcher launcher) {
    std::lock_guard lock(LauncherMutex());
    TestLauncher() = std::move(launcher);
}

} // namespace ostrada::platform
