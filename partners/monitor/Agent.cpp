#include "Agent.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Log.h"
#include "NetConfig.h"

extern char** environ;

namespace ostrada::monitor {

std::string SelfPath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = 0;
    return path;
}

std::string FindAgent(const std::string& fromCommandLine, const MonitorSettings& settings,
                      bool* searchPath) {
    *searchPath = false;
    if (!fromCommandLine.empty())
        return fromCommandLine;
    if (const char* env = std::getenv("OSTRADA_AGENT"); env && *env)
        return env;
    if (!settings.agent.empty())
        return settings.agent;
    const std::string self = SelfPath();
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1) + "ostrada-pushscanner";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    *searchPath = true;
    return "ostrada-pushscanner";
}

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

void InitChildAttributes(posix_spawnattr_t* attr, short flags) {
    ::posix_spawnattr_init(attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(attr, &none);
    ::posix_spawnattr_setsigdefault(attr, &defaults);
    ::posix_spawnattr_setflags(
        attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> names = {kScanIdentifierVariable, kDestinationTokenVariable};
    for (const auto& s : set)
        names.push_back(nameOf(s));
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = nameOf(entry);
        bool replaced = false;
        for (const auto& n : names)
            replaced = replaced || n == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

pid_t StartAgent(const std::string& agent, bool searchPath, const std::string& device,
                 const std::string& digits, const std::vector<std::string>& env,
                 const std::vector<std::string>& options) {
    std::vector<std::string> args = {agent};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg : {std::string("-PUSH_PARAM"), device, digits})
        args.push_back(arg);
    std::vector<char*> argv = Argv(args);
    std::vector<std::string> childEnv = ChildEnvironment(env);
    std::vector<char*> envp = Argv(childEnv);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    InitChildAttributes(&attr, POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc =
        searchPath ? ::posix_spawnp(&pid, agent.c_str(), &actions, &attr, argv.data(), envp.data())
                   : ::posix_spawn(&pid, agent.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        Log(LOG_ERR, "cannot start the agent %s: %s", agent.c_str(), std::strerror(rc));
        return -1;
    }
    return pid;
}

} // namespace ostrada::monitor
