/*
 * Puts together the command line and environment for one agent run and starts it through
 * platform::StartProcess. FindAgent picks the program, and its result has to travel with the
 * searchPath flag it sets, since StartAgent passes both on. StartAgent then gets its arguments
 * from AgentArguments and its variables from ChildEnvironment.
 */
#include "Agent.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Log.h"
#include "NetConfig.h"
#include "platform/process.h"

extern char** environ;

namespace ostrada::monitor {

std::string SelfPath() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is kept free for it.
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
    // An empty path has no '/', so a failed SelfPath falls through to the PATH search.
    const std::string self = SelfPath();
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        // slash + 1 keeps the '/': "/opt/bin/mon" gives "/opt/bin/ostrada-pushscanner".
        const std::string beside = self.substr(0, slash + 1) + "ostrada-pushscanner";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    *searchPath = true;
    return "ostrada-pushscanner";
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set) {
    // Without '=' find gives npos and the whole entry counts as the name.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // These two are listed even if `set` lacks them, so inherited values are dropped either way.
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
    // Added after the filter, which looks only at inherited entries, so these are not dropped by
    // their own names.
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

std::vector<std::string> AgentArguments(const std::string& agent, const std::string& device,
                                        const std::string& digits,
                                        const std::vector<std::string>& options) {
    std::vector<std::string> args = {agent};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg : {std::string("-PUSH_PARAM"), device, digits})
        args.push_back(arg);
    return args;
}

pid_t StartAgent(const std::string& agent, bool searchPath, const std::string& device,
                 const std::string& digits, const std::vector<std::string>& env,
                 const std::vector<std::string>& agentOptions) {
    const std::vector<std::string> args = AgentArguments(agent, device, digits, agentOptions);
    platform::ProcessOptions options;
    options.nullOutput = false; // the agent's console lines go where the monitor's go
    options.nullErrors = false;
    options.newSession = true;
    options.searchPath = searchPath;
    options.environment = ChildEnvironment(env);
    int error = 0;
    const int pid = platform::StartProcess(args, options, &error);
    if (pid < 0) {
        Log(LOG_ERR, "cannot start the agent %s: %s", agent.c_str(), std::strerror(error));
        return -1;
    }
    return static_cast<pid_t>(pid);
}

} // namespace ostrada::monitor
