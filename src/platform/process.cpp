#include "platform/process.h"

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace ostrada::platform {

namespace {
std::atomic<int> g_rootForTesting{-1}; // -1: ask the kernel
} // namespace

bool RunningAsRoot() {
    const int forced = g_rootForTesting.load();
    return forced >= 0 ? forced == 1 : ::geteuid() == 0;
}

void SetRunningAsRootForTesting(std::optional<bool> root) {
    g_rootForTesting.store(root ? (*root ? 1 : 0) : -1);
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

int StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options, int* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error)
            *error = ENOENT;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A descriptor handed on under its own number would keep close-on-exec through dup2, and
    // one whose number another is handed on as would be replaced before its own turn: every
    // descriptor numbered up to the highest the program gets is handed on from a copy above
    // them all instead.
    int highest = STDERR_FILENO;
    for (const auto& [from, to] : options.descriptors)
        highest = std::max(highest, to);
    std::vector<int> copies;
    std::vector<std::pair<int, int>> descriptors = options.descriptors;
    for (auto& [from, to] : descriptors) {
        if (from > highest)
            continue;
        const int copy = ::fcntl(from, F_DUPFD_CLOEXEC, highest + 1);
        if (copy < 0) {
            const int code = errno;
            for (int c : copies)
                ::close(c);
            if (error)
                *error = code;
            return -1;
        }
        copies.push_back(copy);
        from = copy;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    if (options.newProcessGroup) {
        ::posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attr, flags);
    for (const auto& [from, to] : descriptors)
        ::posix_spawn_file_actions_adddup2(&actions, from, to);
    const struct {
        bool null;
        int fd;
        int mode;
    } standard[] = {{options.nullInput, STDIN_FILENO, O_RDONLY},
                    {options.nullOutput, STDOUT_FILENO, O_WRONLY},
                    {options.nullErrors, STDERR_FILENO, O_WRONLY}};
    for (const auto& s : standard)
        if (s.null)
            ::posix_spawn_file_actions_addopen(&actions, s.fd, "/dev/null", s.mode, 0);

    std::vector<char*> env;
    if (options.environment) {
        env.reserve(options.environment->size() + 1);
        for (const auto& e : *options.environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    char** const envp = options.environment ? env.data() : environ;

    pid_t pid = -1;
    const bool search = options.searchPath && argv[0].find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp)
                          : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    for (int c : copies)
        ::close(c);
    if (rc != 0) {
        if (error)
            *error = rc;
        return -1;
    }
    return static_cast<int>(pid);
}

} // namespace ostrada::platform
