// Starting programs from the monitor: the agent for a press (a button of a local scanner or a
// destination on a network scanner's panel) and the poller. Never through a shell: an argument
// vector (platform::StartProcess).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "Buttons.h"

namespace ostrada::monitor {

// The running monitor's own file (/proc/self/exe).
std::string SelfPath();

// The agent: `fromCommandLine` (--agent), $OSTRADA_AGENT, [monitor] agent, the agent beside
// the monitor's own file (links followed), else "ostrada-pushscanner" on the PATH
// (*searchPath set).
std::string FindAgent(const std::string& fromCommandLine, const MonitorSettings& settings,
                      bool* searchPath);

// The monitor's environment with `set` ("NAME=value" each) put in: a variable of the same name
// is replaced. The two variables of a network press never pass through from the monitor's own
// environment: only `set` gives them.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set);

// The agent's argument vector for a press: `<agent> [options] -PUSH_PARAM <device> <digits>`.
std::vector<std::string> AgentArguments(const std::string& agent, const std::string& device,
                                        const std::string& digits,
                                        const std::vector<std::string>& options);

// Starts `<agent> [options] -PUSH_PARAM <device> <digits>` detached into a session of its own,
// standard input on /dev/null, the monitor's environment (the user's session) with `env` put
// in. Returns its process id, or -1 (logged).
pid_t StartAgent(const std::string& agent, bool searchPath, const std::string& device,
                 const std::string& digits, const std::vector<std::string>& env = {},
                 const std::vector<std::string>& options = {});

} // namespace ostrada::monitor
