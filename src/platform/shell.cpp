#include "platform/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/thread.h"
#include "platform/trace.h"

extern char** environ;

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
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);

    // The child starts with a clean signal state whatever the agent's threads have set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    // Neither program talks to the user's terminal: what they print is not the agent's to
    // show (the desktop's opener reports its own troubles there).
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                           fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (hidden)
        flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                          : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        TraceF("ostrada: cannot start %s: %s", argv[0].c_str(), std::strerror(rc));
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

void SetLauncherForTesting(Launcher launcher) {
    std::lock_guard lock(LauncherMutex());
    TestLauncher() = std::move(launcher);
}

} // namespace ostrada::platform
