// The companion push monitor ("Tidewatch"): one instance per user, it watches the button
// sensors of every local SANE device and starts the agent with -PUSH_PARAM when one is
// pressed. libsane runs in a child process of its own (the poller, Poller.cpp), which the
// monitor kills and starts again when a backend hangs. See docs/monitor.md.
//
//   Tidewatch [--agent PATH]          watch (the normal start, from the agent or autostart)
//   Tidewatch --press DEVICE BUTTON   start the job of one press now (the scanbd action)
//   Tidewatch --poller PARENT-PID     internal: the poller
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "ActiveSession.h"
#include "Agent.h"
#include "Buttons.h"
#include "Headless.h"
#include "Log.h"
#include "NetConfig.h"
#include "Poller.h"
#include "Receiver.h"
#include "Session.h"
#include "Wire.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace ostrada::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

// ---- the poller, seen from the monitor ----

class PollerProcess {
public:
    explicit PollerProcess(int timeoutMs) : m_timeoutMs(timeoutMs) {}
    ~PollerProcess() { Kill(); }

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    bool Start(const std::string& self) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return false;
        platform::ProcessOptions options;
        options.descriptors = {{sv[1], kPollerFd}};
        options.nullErrors = false; // libsane's debug output lands where the monitor's does
        options.newProcessGroup = true;
        const std::string parent = std::to_string(::getpid());
        int error = 0;
        const pid_t pid = platform::StartProcess({self, "--poller", parent}, options, &error);
        ::close(sv[1]);
        if (pid < 0) {
            ::close(sv[0]);
            Log(LOG_ERR, "cannot start the poller: %s", std::strerror(error));
            return false;
        }
        Log(LOG_INFO, "poller started (pid %d)", static_cast<int>(pid));
        m_pid = pid;
        m_fd = sv[0];
        m_buffer.clear();
        return true;
    }

    // Sends a request and collects the reply lines (without the closing "."). False when the
    // poller did not answer in time or broke off: it has then been killed.
    bool Request(const std::string& request, std::vector<std::vector<std::string>>* reply) {
        reply->clear();
        const std::string out = request + "\n";
        if (::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(out.size())) {
            Kill();
            return false;
        }
        const auto deadline = Clock::now() + milliseconds(m_timeoutMs);
        for (;;) {
            std::string line;
            if (!ReadLine(&line, deadline)) {
                Kill();
                return false;
            }
            auto fields = wire::Split(line);
            if (fields.empty())
                continue;
            if (fields[0] == ".")
                return true;
            const bool single = fields[0] == "B" || fields[0] == "E";
            reply->push_back(std::move(fields));
            if (single)
                return true;
        }
    }

    void Quit() {
        if (m_pid > 0) {
            ::send(m_fd, "Q\n", 2, MSG_NOSIGNAL);
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                ::usleep(10000);
            }
        }
        Kill();
    }

    // The poller's whole process group (a backend may have started children of its own).
    void Kill() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            // Bounded: a process stuck in an uninterruptible device call cannot end now; it is
            // reaped with the other children once it does.
            for (int i = 0; i < 500 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                ::usleep(10000);
        }
        m_pid = -1;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Called when waitpid reported the poller's end elsewhere.
    void Forget() {
        m_pid = -1;
        Kill();
    }

private:
    bool ReadLine(std::string* line, Clock::time_point deadline) {
        for (;;) {
            const std::size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                *line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) {
                if (g_stop)
                    return false;
                continue;
            }
            if (r <= 0)
                return false;
            char chunk[8192];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0 || m_buffer.size() > (1 << 20))
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int m_timeoutMs;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

// ---- the watch ----

struct DeviceState {
    std::map<std::string, std::string> last; // button values of the last poll
    bool primed = false;                     // `last` is a baseline to compare against
    std::string buttons;                     // names, for the log
    std::string lastProblem;
    pid_t job = -1;                 // the agent started for this device
    Clock::time_point quietUntil{}; // after a hang: left alone until then
};

class Monitor {
public:
    Monitor(std::string agentOption, int timeoutMs, int lockFd, std::string lockPath,
            std::vector<std::string> netDevices, std::string displaySocket)
        : m_agentOption(std::move(agentOption)), m_poller(timeoutMs), m_lockFd(lockFd),
          m_lockPath(std::move(lockPath)), m_netDevices(std::move(netDevices)),
          m_displaySocket(std::move(displaySocket)) {}

    int Run() {
        m_self = SelfPath();
        const Ini ini = Ini::Load(ConfigPath());
        m_settings = ReadSettings(ini);
        if (m_settings.sane)
            Log(LOG_INFO,
                "watching the buttons of local SANE devices every %d ms (configuration %s)",
                m_settings.intervalMs, ConfigPath().c_str());
        else
            Log(LOG_INFO,
                "local SANE devices are not watched ([monitor] sane = no; "
                "configuration %s)",
                ConfigPath().c_str());
        StartReceiver(ini);
        auto nextList = Clock::now();
        auto pollerRetry = Clock::now();
        int pollerFailures = 0;
        while (!g_stop) {
            const auto tick = Clock::now();
            if (RuntimeGone()) {
                Log(LOG_INFO, "the runtime folder is gone (the user logged out); stopping");
                break;
            }
            if (!m_displaySocket.empty() && !SocketExists(m_displaySocket)) {
                Log(LOG_INFO, "the display %s is gone (the session ended); stopping",
                    m_displaySocket.c_str());
                break;
            }
            Reap();
            // Started again after 1 s, 2 s, 4 s ... up to about a minute while it keeps
            // failing to start or to list.
            auto backoff = [&pollerFailures] {
                return std::chrono::seconds(1 << std::min(pollerFailures, 6));
            };
            if (m_pollerLost) {
                m_pollerLost = false;
                ++pollerFailures;
                pollerRetry = tick + backoff();
            }
            if (m_settings.sane && !m_poller.Running() && tick >= pollerRetry) {
                if (m_poller.Start(m_self)) {
                    nextList = tick;
                } else {
                    ++pollerFailures;
                    pollerRetry = tick + backoff();
                }
            }
            const bool running = m_poller.Running();
            if (running && tick >= nextList) {
                if (List()) {
                    nextList = tick + std::chrono::seconds(m_settings.rescanSeconds);
                    pollerFailures = 0;
                } else {
                    ++pollerFailures;
                }
            }
            if (m_poller.Running() && SessionActive())
                PollAll();
            WriteState();
            if (running && !m_poller.Running()) // lost in this round
                pollerRetry = Clock::now() + backoff();
            // Without SANE devices to poll, only the jobs' ends and the runtime folder are
            // looked at between the network's presses (which wake the wait at once).
            SleepUntil(tick + milliseconds(m_settings.sane ? m_settings.intervalMs : 2000));
        }
        m_poller.Quit();
        if (m_receiver)
            m_receiver->Stop();
        if (!m_statePath.empty())
            ::unlink(m_statePath.c_str());
        Log(LOG_INFO, "stopped");
        return 0;
    }

private:
    // Only the active session's monitor polls and acts on presses; the others pause (told once
    // each time the state changes). Unknown (no logind) counts as active.
    bool SessionActive() {
        const SessionState state = ReadSessionState(LogindSessionsFolder(), m_sessionId);
        const bool active = state != SessionState::Inactive;
        if (active != m_sessionActive) {
            Log(LOG_INFO,
                active ? "session %s is active again: polling resumed"
                       : "session %s is not the active one: polling paused",
                m_sessionId.c_str());
            m_sessionActive = active;
            // What the devices showed before the pause is no reference for a press now.
            for (auto& [name, device] : m_devices)
                device.primed = false;
        }
        return active;
    }

    // The lock file lies in the user's runtime folder, which the system removes at the last
    // logout: then the monitor's session is over.
    bool RuntimeGone() const {
        if (m_lockFd < 0)
            return false;
        struct stat now {
        }, held{};
        return ::stat(m_lockPath.c_str(), &now) != 0 || ::fstat(m_lockFd, &held) != 0 ||
               now.st_ino != held.st_ino || now.st_dev != held.st_dev;
    }

    // <runtime>/ostrada/scanners.ini: the scanners this monitor knows now, for the buttons
    // window (docs/monitor.md, "What the buttons window learns"). Rewritten (a new file renamed
    // over the old one) whenever it changes; removed when the monitor ends. Only the monitor
    // that holds the lock writes it.
    void WriteState() {
        if (m_lockFd < 0)
            return;
        std::string text = "# The scanners the push monitor knows now (written by Tidewatch, pid " +
                           std::to_string(::getpid()) + ").\n";
        auto oneLine = [](const std::string& v) {
            return v.find_first_of("\r\n") == std::string::npos;
        };
        for (const auto& [name, state] : m_devices)
            if (oneLine(name) && name.find(']') == std::string::npos)
                text += "\n[" + name + "]\nkind = sane\nbuttons = " + state.buttons + "\n";
        if (m_receiver)
            for (const Receiver::Known& d : m_receiver->KnownDevices())
                if (oneLine(d.device + d.friendlyName + d.model) &&
                    d.device.find(']') == std::string::npos)
                    text += "\n[" + d.device + "]\nkind = network\nname = " + d.friendlyName +
                            "\nmodel = " + d.model + "\n";
        if (text == m_stateText)
            return;
        m_statePath = m_lockPath.substr(0, m_lockPath.rfind('/')) + "/scanners.ini";
        const std::string temp = m_statePath + ".part";
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            written = ::close(fd) == 0 && written;
        if (written && ::rename(temp.c_str(), m_statePath.c_str()) == 0) {
            m_stateText = text;
        } else {
            ::unlink(temp.c_str());
            Log(LOG_WARNING, "cannot write %s: %s", m_statePath.c_str(), std::strerror(errno));
            m_stateText = text; // said once; tried again at the next change
        }
    }

    void Reap() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                return;
            if (pid == m_poller.Pid()) {
                Log(LOG_WARNING, "the poller ended (status %d)", status);
                m_poller.Forget();
                m_pollerLost = true;
                continue;
            }
            for (auto it = m_netJobs.begin(); it != m_netJobs.end(); ++it) {
                if (it->second == pid) {
                    Log(LOG_INFO, "the job for %s ended (exit status %d)", it->first.c_str(),
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                    m_netJobs.erase(it);
                    break;
                }
            }
            for (auto& [name, state] : m_devices) {
                if (state.job == pid) {
                    Log(LOG_INFO, "the job for %s ended (exit status %d)", name.c_str(),
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                    state.job = -1;
                    state.primed = false;
                }
            }
        }
    }

    bool List() {
        std::vector<std::vector<std::string>> reply;
        if (!m_poller.Request("L", &reply)) {
            Log(LOG_WARNING, "the poller did not list the devices in time; it was ended");
            return false;
        }
        std::map<std::string, bool> seen;
        for (const auto& fields : reply) {
            if (fields.size() == 2 && fields[0] == "D")
                seen[fields[1]] = true;
            else if (!fields.empty() && fields[0] == "E")
                Log(LOG_WARNING, "poller: %s", fields.size() > 1 ? fields[1].c_str() : "");
        }
        for (auto it = m_devices.begin(); it != m_devices.end();) {
            if (!seen.count(it->first) && it->second.job <= 0) {
                Log(LOG_INFO, "device gone: %s", it->first.c_str());
                it = m_devices.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [name, _] : seen) {
            if (!m_devices.count(name)) {
                Log(LOG_INFO, "device found: %s", name.c_str());
                m_devices[name];
            }
        }
        return true;
    }

    void PollAll() {
        const auto now = Clock::now();
        for (auto& [name, state] : m_devices) {
            if (g_stop || !m_poller.Running())
                return;
            if (state.job > 0 || now < state.quietUntil)
                continue;
            std::vector<std::vector<std::string>> reply;
            if (!m_poller.Request("P " + wire::Encode(name), &reply)) {
                Log(LOG_WARNING,
                    "%s did not answer in time (or its backend crashed); the poller was ended, "
                    "the device is left alone for a minute",
                    name.c_str());
                state.quietUntil = Clock::now() + std::chrono::seconds(60);
                state.primed = false;
                return;
            }
            Handle(name, state, reply);
        }
    }

    void Handle(const std::string& name, DeviceState& state,
                const std::vector<std::vector<std::string>>& reply) {
        if (!reply.empty() && (reply[0][0] == "B" || reply[0][0] == "E")) {
            // Held by a job (or by another program), or not to be opened now: compare afresh
            // once it is back.
            state.primed = false;
            const std::string problem =
                reply[0][0] == "B" ? std::string("busy")
                                   : (reply[0].size() > 1 ? reply[0][1] : std::string("error"));
            if (problem != state.lastProblem)
                Log(problem == "busy" ? LOG_DEBUG : LOG_WARNING, "%s: %s", name.c_str(),
                    problem == "busy" ? "in use, not polled" : problem.c_str());
            state.lastProblem = problem;
            return;
        }
        state.lastProblem.clear();
        std::vector<Sensor> sensors;
        for (const auto& f : reply)
            if (f.size() == 4 && f[0] == "S" && f[2].size() == 1)
                sensors.push_back({f[1], f[2][0], f[3]});
        std::map<std::string, std::string> values;
        std::string buttons;
        for (const Sensor& s : sensors)
            if (Classify(s, m_settings.ignore) == SensorRole::Button)
                values[s.name] = s.value;
        for (const auto& [button, _] : values) // by name
            buttons += (buttons.empty() ? "" : ", ") + button;
        if (buttons != state.buttons) {
            Log(LOG_INFO, "watching %s: buttons %s", name.c_str(),
                buttons.empty() ? "(none)" : buttons.c_str());
            state.buttons = buttons;
        }
        std::string pressed;
        if (state.primed) {
            for (const auto& [button, value] : values) {
                const auto before = state.last.find(button);
                const bool changed = before == state.last.end() || before->second != value;
                if (changed && !value.empty() && value != "0") {
                    pressed = button;
                    break;
                }
            }
        }
        state.last = std::move(values);
        state.primed = true;
        if (!pressed.empty())
            Press(name, state, pressed, sensors);
    }

    void Press(const std::string& device, DeviceState& state, const std::string& button,
               const std::vector<Sensor>& sensors) {
        // The configuration is read at every press, so changes need no restart.
        const Ini ini = Ini::Load(ConfigPath());
        MonitorSettings settings = ReadSettings(ini);
        const Resolved digits = DigitsFor(ini, settings, device, button, sensors);
        bool searchPath = false;
        const std::string agent = FindAgent(m_agentOption, settings, &searchPath);
        const pid_t pid =
            StartAgent(agent, searchPath, device, digits.digits, {}, digits.AgentOptions());
        Log(LOG_NOTICE, "press: %s %s -> %s %s %s (%s)%s", device.c_str(), button.c_str(),
            agent.c_str(), device.c_str(), digits.digits.c_str(), digits.from.c_str(),
            pid > 0 ? (", job pid " + std::to_string(pid)).c_str() : ", not started");
        state.job = pid;
        state.primed = false;
    }

    // Waits for the next poll; a press on a network scanner's panel is taken at once.
    void SleepUntil(Clock::time_point when) {
        while (!g_stop) {
            const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
            if (left <= 0)
                return;
            pollfd wake{m_receiver ? m_receiver->WakeFd() : -1, POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(left)) > 0 && m_receiver) {
                Reap();
                for (const NetPress& press : m_receiver->TakePresses()) {
                    if (SessionActive())
                        NetworkPress(press);
                    else
                        Log(LOG_INFO, "a press while session %s is not the active one: ignored",
                            m_sessionId.c_str());
                }
            }
        }
    }

    void StartReceiver(const Ini& ini) {
        std::vector<std::string> problems;
        m_net = ReadNetworkSettings(ini, &problems);
        for (const auto& p : problems)
            Log(LOG_WARNING, "%s: %s", ConfigPath().c_str(), p.c_str());
        if (!m_net.enabled && m_netDevices.empty()) {
            Log(LOG_INFO, "the network receiver is off ([network] enabled = no)");
            return;
        }
        m_receiver = std::make_unique<Receiver>(m_net, m_netDevices, ConfigPath());
        if (!m_receiver->Start())
            m_receiver.reset();
    }

    // A destination picked on a network scanner's panel: the agent with that destination's
    // digits and the event's two values, one job per device at a time (as for a button).
    void NetworkPress(const NetPress& press) {
        if (auto running = m_netJobs.find(press.device); running != m_netJobs.end()) {
            Log(LOG_NOTICE,
                "press on the panel of %s (\"%s\") ignored: its job (pid %d) is still "
                "running",
                press.device.c_str(), press.displayName.c_str(), static_cast<int>(running->second));
            return;
        }
        const Ini ini = Ini::Load(ConfigPath());
        const MonitorSettings settings = ReadSettings(ini);
        bool searchPath = false;
        const std::string agent = FindAgent(m_agentOption, settings, &searchPath);
        std::vector<std::string> env;
        if (!press.scanIdentifier.empty())
            env.push_back(std::string(kScanIdentifierVariable) + "=" + press.scanIdentifier);
        if (!press.destinationToken.empty())
            env.push_back(std::string(kDestinationTokenVariable) + "=" + press.destinationToken);
        for (const auto& e : ReceiverEnvironment(m_net, agent))
            env.push_back(e);
        const pid_t pid = StartAgent(agent, searchPath, press.device, press.digits, env,
                                     AgentOptionsFor(press.ocr));
        Log(LOG_NOTICE, "press: %s \"%s\" -> %s %s %s%s%s", press.device.c_str(),
            press.displayName.c_str(), agent.c_str(), press.device.c_str(), press.digits.c_str(),
            press.ocr.empty() ? "" : (" (text in " + press.ocr + ")").c_str(),
            pid > 0 ? (", job pid " + std::to_string(pid)).c_str() : ", not started");
        if (pid > 0)
            m_netJobs[press.device] = pid;
    }

    std::string m_agentOption;
    std::string m_self;
    MonitorSettings m_settings;
    PollerProcess m_poller;
    std::map<std::string, DeviceState> m_devices;
    std::string m_sessionId = OwnSessionId();
    bool m_sessionActive = true;
    bool m_pollerLost = false;
    int m_lockFd;
    std::string m_lockPath;
    std::vector<std::string> m_netDevices; // --device
    NetworkSettings m_net;
    std::unique_ptr<Receiver> m_receiver;
    std::map<std::string, pid_t> m_netJobs; // network device -> its running job
    std::string m_displaySocket;            // the session's display, watched while it runs
    std::string m_statePath;                // scanners.ini, once written
    std::string m_stateText;                // what it holds
};

// One instance per user: an flock on <runtime>/ostrada/monitor.lock, held for the life of
// the process (the descriptor is inherited by nobody: close-on-exec).
int TakeInstanceLock(std::string* lockPath) {
    // The state folder lies in the runtime folder (main made sure there is one).
    const std::string folder = platform::RuntimeStateFolder();
    if (folder.empty())
        return -2;
    const std::string path = folder + "/monitor.lock";
    *lockPath = path;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PressNow(const std::string& agentOption, const std::string& device, const std::string& button) {
    const Ini ini = Ini::Load(ConfigPath());
    const MonitorSettings settings = ReadSettings(ini);
    const Resolved digits = DigitsFor(ini, settings, device, button, {});
    bool searchPath = false;
    const std::string agent = FindAgent(agentOption, settings, &searchPath);
    Log(LOG_NOTICE, "press: %s %s -> %s %s %s (%s)", device.c_str(), button.c_str(), agent.c_str(),
        device.c_str(), digits.digits.c_str(), digits.from.c_str());
    // The caller (the scanbd action) waits for the job: it becomes the agent.
    std::vector<std::string> args =
        AgentArguments(agent, device, digits.digits, digits.AgentOptions());
    // A button's job: the two variables of a network press never pass through.
    std::vector<std::string> env = ChildEnvironment({});
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (auto& s : strings)
            list.push_back(s.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argvList = pointers(args);
    std::vector<char*> envp = pointers(env);
    if (searchPath)
        ::execvpe(argvList[0], argvList.data(), envp.data());
    else
        ::execve(argvList[0], argvList.data(), envp.data());
    Log(LOG_ERR, "cannot start the agent %s: %s", agent.c_str(), std::strerror(errno));
    return 127;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: Tidewatch [--service] [--agent PATH] [--device http://HOST:PORT/PATH]...\n"
                 "       Tidewatch --list [--device http://HOST:PORT/PATH]...\n"
                 "       Tidewatch --press DEVICE BUTTON\n");
    return 2;
}

// `Tidewatch --list`: the local SANE scanners (through a poller, as the watch lists them) and
// the network scanners (discovery for a few seconds, and the devices named by address), one
// line each, the name to use in buttons.ini first.
int ListDevices(const std::vector<std::string>& named) {
    int timeoutMs = 10000;
    PollerProcess poller(timeoutMs);
    std::vector<std::vector<std::string>> reply;
    std::printf("Local scanners (SANE):\n");
    if (poller.Start(SelfPath()) && poller.Request("L", &reply)) {
        int n = 0;
        for (const auto& fields : reply)
            if (fields.size() == 2 && fields[0] == "D" && ++n)
                std::printf("  %s\n", fields[1].c_str());
        if (n == 0)
            std::printf("  (none)\n");
    } else {
        std::printf("  (SANE could not be asked)\n");
    }
    poller.Quit();
    const Ini ini = Ini::Load(ConfigPath());
    std::vector<std::string> problems;
    const NetworkSettings settings = ReadNetworkSettings(ini, &problems);
    std::vector<std::string> devices = named;
    devices.insert(devices.end(), settings.devices.begin(), settings.devices.end());
    std::printf("Network scanners (WS-Scan)%s:\n",
                settings.discovery ? "" : ", discovery off ([network] discovery = no)");
    std::fflush(stdout);
    int timeout = 3000;
    if (const char* t = std::getenv("OSTRADA_DISCOVERY_WAIT_MS"); t && *t)
        timeout = std::clamp(std::atoi(t), 100, 60000);
    const auto lines = Receiver::List(settings, devices, timeout);
    for (const auto& line : lines) {
        std::string shown = line;
        for (char& c : shown)
            if (c == '\t')
                c = ' ';
        std::printf("  %s\n", shown.c_str());
    }
    if (lines.empty())
        std::printf("  (none)\n");
    return 0;
}

} // namespace

} // namespace ostrada::monitor

int main(int argc, char** argv) {
    using namespace ostrada::monitor;
    if (argc == 3 && std::strcmp(argv[1], "--poller") == 0) {
        // Only a monitor's own child is a poller: its parent names itself.
        if (std::to_string(::getppid()) != argv[2])
            return 2;
        return RunPoller();
    }
    std::string agent, pressDevice, pressButton;
    std::vector<std::string> netDevices;
    bool press = false, list = false, service = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--agent" && i + 1 < argc) {
            agent = argv[++i];
        } else if (arg == "--device" && i + 1 < argc) {
            std::string host;
            int port = 0;
            if (!SplitHttpUrl(argv[i + 1], &host, &port)) {
                std::fprintf(stderr, "Tidewatch: --device takes an http:// address: %s\n",
                             argv[i + 1]);
                return 2;
            }
            netDevices.push_back(argv[++i]);
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--service") {
            service = true;
        } else if (arg == "--press" && i + 2 < argc) {
            press = true;
            pressDevice = argv[++i];
            pressButton = argv[++i];
        } else {
            return Usage();
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A monitor acts on presses by starting the agent named in the buttons file of whatever
    // environment it was given: as root (an installation run with sudo -E, su without -), that
    // would be a user's choice of program run as root. It belongs in a user's own session.
    if (::geteuid() == 0 && !list) {
        std::fprintf(stderr, "Tidewatch: refusing to run as root; the push monitor runs in a "
                             "user's own session\n");
        return 2;
    }
    if (list) {
        // The lines of the search go to standard error, the list to standard output.
        if (!std::getenv("OSTRADA_MONITOR_LOG"))
            ::setenv("OSTRADA_MONITOR_LOG", "-", 1);
        OpenLog();
        return ListDevices(netDevices);
    }
    OpenLog();
    if (press)
        return PressNow(agent, pressDevice, pressButton);

    // The user's monitor belongs to a graphical session and to its runtime folder; the system
    // service (--service) has a runtime folder of its own and no display.
    Session session;
    if (!service) {
        session = FindSession([](const char* name) { return std::getenv(name); });
        if (!session.graphical) {
            Log(LOG_INFO, "not started: not in a graphical session (%s)", session.why.c_str());
            return 0;
        }
    }
    const std::string runtime = ostrada::platform::SessionRuntimeFolder();
    if (runtime.empty()) {
        Log(LOG_WARNING, "not started: no runtime folder (XDG_RUNTIME_DIR, /run/user/%d)",
            static_cast<int>(::geteuid()));
        return 0;
    }
    // The device locks, the state file and every job started from here use this folder.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string lockPath;
    const int lock = TakeInstanceLock(&lockPath);
    if (lock == -1) {
        Log(LOG_DEBUG, "another monitor is running for this user");
        return 0;
    }
    if (lock == -2) {
        Log(LOG_WARNING, "not started: cannot take the lock %s/ostrada/monitor.lock",
            runtime.c_str());
        return 1;
    }
    if (!service)
        Log(LOG_INFO, "in the graphical session of the %s", session.why.c_str());
    // A display socket that is there now is watched: when it goes, so does the session.
    const std::string displaySocket =
        SocketExists(session.displaySocket) ? session.displaySocket : std::string();

    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int timeoutMs = 10000;
    if (const char* t = std::getenv("OSTRADA_MONITOR_TIMEOUT_MS"); t && *t)
        timeoutMs = std::clamp(std::atoi(t), 100, 600000);
    return Monitor(agent, timeoutMs, lock, lockPath, netDevices, displaySocket).Run();
}
