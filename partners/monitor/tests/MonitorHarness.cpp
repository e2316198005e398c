/*
 * Builds a private world for a real monitor process and lets a test act on it and read the results
 * through files. The constructor lays out folders, configuration, a fake agent and an environment
 * map; a start copies that map, so changes to it reach later processes but not running ones. Tests
 * steer the backend with state files and learn the outcome by polling the monitor's log and the
 * fake agent's record. Monitors started here are children of the test process, so they have to be
 * reaped as well as stopped.
 */
#include "MonitorHarness.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ostrada::monitor::test {

long long NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Widened before the multiplication so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string MonitorPath() {
    return std::string(OSTRADA_BIN_DIR) + "/Tidewatch";
}

std::string BackendDir() {
    return OSTRADA_SANE_BUTTON_DIR;
}

Sandbox::Sandbox() {
    ::mkdir((m_dir / "btn").c_str(), 0700);
    ::mkdir((m_dir / "run").c_str(), 0700);
    ::mkdir((m_dir / "home").c_str(), 0700);
    ::mkdir((m_dir / "config").c_str(), 0700);
    ::mkdir((m_dir / "sane").c_str(), 0700);
    // SANE's dll backend loads what this file names, so scanners attached to the machine stay out
    // of the tests.
    ostrada::test::WriteTextFile(m_dir / "sane/dll.conf", "ostradabtn\n");
    ostrada::test::WriteTextFile(m_dir / "sane/ostradabtn.conf",
                                 "state-dir " + (m_dir / "btn") + "\n");
    // The fake agent writes its start time and its arguments, one per line, then "--end".
    const std::string agent = m_dir / "fake-agent";
    ostrada::test::WriteTextFile(agent, "#!/bin/sh\n"
                                        "t=$(date +%s%N)\n"
                                        "{ echo \"$t\"; for a in \"$@\"; do echo \"$a\"; done; "
                                        "echo --end; } >> '" +
                                            RecordPath() + "'\n");
    ::chmod(agent.c_str(), 0755);
    m_env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", m_dir / "home"},
        {"XDG_RUNTIME_DIR", RuntimeDir()},
        {"XDG_CONFIG_HOME", m_dir / "config"},
        {"SANE_CONFIG_DIR", m_dir / "sane"},
        {"LD_LIBRARY_PATH", BackendDir()},
        {"OSTRADA_MONITOR_LOG", LogPath()},
        {"OSTRADA_AGENT", agent},
        // A desktop session of the test's own: the monitor starts only in one.
        {"XDG_SESSION_TYPE", "x11"},
    };
    // Even a test that never sets buttons needs the file, because it is what turns discovery off.
    WriteButtons("");
    // Sanitizer builds: the child's leak report must not turn a clean end into a failure.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        m_env["ASAN_OPTIONS"] = asan;
}

Sandbox::~Sandbox() {
    // Signal 0 also succeeds for an ended child not yet reaped, so that one is collected too; pids
    // already waited for fail the check and are skipped. This runs before m_dir is destroyed.
    for (pid_t pid : m_started) {
        if (::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

void Sandbox::WriteButtons(const std::string& text) const {
    ::mkdir((m_dir / "config/ostrada").c_str(), 0700);
    // Tests never multicast on the machine's interfaces: discovery stays off unless the text
    // says otherwise (its own [network] keys come first, and the first of equal keys wins).
    ostrada::test::WriteTextFile(m_dir / "config/ostrada/buttons.ini",
                                 text + "\n[network]\ndiscovery = no\n");
}

std::vector<std::string> Sandbox::EnvList() const {
    std::vector<std::string> list;
    for (const auto& [k, v] : m_env)
        list.push_back(k + "=" + v);
    return list;
}

// The program comes last, so callers can append arguments to the result. Single quotes keep spaces
// intact, but no name, value or path may itself contain one.
std::string Sandbox::CommandAsItself(const std::string& program) const {
    std::string command = "env -i";
    for (const auto& [k, v] : m_env)
        command += " '" + k + "=" + v + "'";
    return command + " '" + program + "'";
}

std::string Sandbox::Command(const std::string& program) const {
    // Ownership changes when the line is composed, not when it is run.
    ostrada::test::GiveToTestUser(Root());
    return ostrada::test::AsTestUserPrefix() + CommandAsItself(program);
}

pid_t Sandbox::StartMonitor(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MonitorPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ostrada::test::GiveToTestUser(Root());
    argv = ostrada::test::AsTestUser(argv);
    // These hold pointers into the strings of argv and env, so neither list may change between
    // here and the spawn.
    std::vector<char*> a, e;
    for (auto& s : argv)
        a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<std::string> env = EnvList();
    // logind's session records from the test's folder.
    if (!m_sessions.empty())
        env.push_back("OSTRADA_LOGIND_SESSIONS=" + m_sessions);
    for (auto& s : env)
        e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number instead of setting errno; a failed start is not recorded for the
    // destructor.
    if (::posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, a.data(), e.data()) != 0)
        return -1;
    m_started.push_back(pid);
    return pid;
}

int Sandbox::StopMonitor(pid_t pid) {
    ::kill(pid, SIGTERM);
    // 500 looks 10 ms apart give the monitor about 5 s to end by itself. Death by a signal also
    // yields -1, so 0 proves an orderly exit.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

int Sandbox::RunMonitor(const std::vector<std::string>& args, int timeoutMs) {
    const pid_t pid = StartMonitor(args);
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Kept apart from -1, which means the monitor was ended by a signal before the time was up.
    return -2;
}

std::vector<std::string> Sandbox::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool Sandbox::WaitForLog(const std::string& fragment, int timeoutMs, std::size_t from) const {
    // Looks before checking the time, so a timeout of 0 means one look and 1 means two looks 20 ms
    // apart. Passing an earlier LogLines().size() as from skips older lines with the same text.
    for (int waited = 0;; waited += 20) {
        const auto lines = LogLines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(fragment) != std::string::npos)
                return true;
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<Sandbox::Call> Sandbox::Calls() const {
    std::vector<Call> calls;
    std::ifstream in(RecordPath());
    std::string line;
    Call current;
    bool first = true;
    while (std::getline(in, line)) {
        if (line == "--end") {
            calls.push_back(current);
            current = {};
            first = true;
        } else if (first) {
            current.startNs = std::atoll(line.c_str());
            first = false;
        } else {
            current.args.push_back(line);
        }
    }
    return calls;
}

bool Sandbox::WaitForCalls(std::size_t count, int timeoutMs) const {
    for (int waited = 0;; waited += 10) {
        if (Calls().size() >= count)
            return true;
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Sandbox::WriteState(const std::string& name, const std::string& text) const {
    ostrada::test::WriteTextFile(State(name), text);
    // Must follow the write, since a file created by root would otherwise belong to root.
    ostrada::test::GiveToTestUser(State(name));
}

void Sandbox::Press(const std::string& button) const {
    WriteState(button, "");
}

bool Sandbox::Exists(const std::string& stateName) const {
    struct stat st {};
    return ::stat(State(stateName).c_str(), &st) == 0;
}

} // namespace ostrada::monitor::test
