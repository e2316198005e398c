// Runs the built monitor (build/bin/Tidewatch) against the test backend (ostradabtn) in a
// scratch folder of its own: SANE configuration, runtime folder, user configuration, a log.
// The monitor refuses to run as root: when the tests run as root, it runs as the test user
// (TestUser.h), and the folder is given to that user before each start.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestUser.h"

namespace ostrada::monitor::test {

long long NowNs(); // CLOCK_REALTIME, as `date +%s%N` gives it

class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    const std::string& Root() const { return m_dir.path(); }
    std::string State(const std::string& name) const { return m_dir / ("btn/" + name); }
    std::string LogPath() const { return m_dir / "monitor.log"; }
    std::string RecordPath() const { return m_dir / "agent-calls"; }
    std::string RuntimeDir() const { return m_dir / "run"; }

    // The environment every process of the sandbox gets (also set in this process while a
    // DeviceLock of the test is taken, so both compute the same lock file).
    std::map<std::string, std::string>& Env() { return m_env; }
    // buttons.ini; discovery is off unless `text` turns it on (no multicast from tests).
    void WriteButtons(const std::string& text) const;

    // Monitors started from now on read logind's session records from `folder` (as
    // /run/systemd/sessions, in a mount namespace of their own).
    void UseLogindSessions(const std::string& folder) { m_sessions = folder; }

    // A shell command line that runs `program` with the sandbox's environment alone, as the
    // test user when the tests run as root (the monitor, or an agent that is to start one; the
    // sandbox's folder is given to that user first, as before each StartMonitor).
    std::string Command(const std::string& program) const;
    // The same, as the tests' own user.
    std::string CommandAsItself(const std::string& program) const;

    // Starts the monitor (extra arguments after the program's name); its process id.
    pid_t StartMonitor(const std::vector<std::string>& args = {});
    // SIGTERM and wait; the exit status (-1 when it had to be killed).
    int StopMonitor(pid_t pid);
    // Runs the monitor to its end (for a second instance or --press); its exit status.
    int RunMonitor(const std::vector<std::string>& args, int timeoutMs);

    // Waits for a log line that contains `fragment` (after `from` lines); true when seen.
    bool WaitForLog(const std::string& fragment, int timeoutMs, std::size_t from = 0) const;
    std::vector<std::string> LogLines() const;

    // The fake agent's calls: each its start time (ns) and its arguments.
    struct Call {
        long long startNs = 0;
        std::vector<std::string> args;
    };
    std::vector<Call> Calls() const;
    bool WaitForCalls(std::size_t count, int timeoutMs) const;

    // A state file of the backend, which the monitor's processes may write to.
    void WriteState(const std::string& name, const std::string& text) const;
    void Press(const std::string& button) const; // creates the button's state file
    bool Exists(const std::string& stateName) const;

private:
    std::vector<std::string> EnvList() const;
    ostrada::test::TempDir m_dir;
    std::map<std::string, std::string> m_env;
    std::vector<pid_t> m_started;
    std::string m_sessions;
};

std::string MonitorPath();
std::string BackendDir();

} // namespace ostrada::monitor::test
