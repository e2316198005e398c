// The monitor as the network receiver, against the WS-Scan device simulator (ostrada-wsd-sim)
// on 127.0.0.1: subscriptions seen on the simulator's panel, a press there starts the agent
// (the fake agent of the harness, which also records the two variables of a network press),
// renewals, the device's restart, refused requests (curl as the stranger, from 127.0.0.2), and
// the Unsubscribe at the end. Discovery's multicast runs only in a network namespace of the
// test's own (unshare --net).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "MonitorHarness.h"
#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::monitor::test {
namespace {

using ostrada::test::ReadTextFile;
using ostrada::test::RunCommand;
using ostrada::test::WriteTextFile;

std::string SimPath() {
    return std::string(OSTRADA_BIN_DIR) + "/ostrada-wsd-sim";
}

// A TCP port that is free on 127.0.0.1 now (the monitor's event port, one per test, so tests
// may run side by side).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The simulator in the sandbox's folder: its HTTP port on 127.0.0.1, its panel socket, its log.
class Sim {
public:
    Sim(const Sandbox& box, std::vector<std::string> extra, int port = 0)
        : m_dir(box.Root() + "/sim") {
        ::mkdir(m_dir.c_str(), 0700);
        ::unlink((m_dir + "/port").c_str());
        std::vector<std::string> args = {
            SimPath(),       "--http",        "127.0.0.1:" + std::to_string(port),
            "--port-file",   m_dir + "/port", "--panel",
            m_dir + "/panel"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, (m_dir + "/sim.log").c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 1000 && m_port == 0; ++i) {
            const std::string text = ReadTextFile(m_dir + "/port");
            if (!text.empty() && text.back() == '\n')
                m_port = std::atoi(text.c_str());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Sim() { Stop(); }

    int Port() const { return m_port; }
    std::string DeviceUrl() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/wsd/device";
    }
    std::string ScanUrl() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/wsd/scan";
    }
    std::string Log() const { return ReadTextFile(m_dir + "/sim.log"); }

    // One panel command; its whole answer ("" when the panel cannot be reached).
    std::string Panel(const std::string& line) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = m_dir + "/panel";
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string out = line + "\n";
            if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
                char buffer[4096];
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 60000) <= 0)
                        break;
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    answer.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        ::close(fd);
        return answer;
    }

    // The destinations on the panel: name and subscription, in order.
    std::vector<std::pair<std::string, std::string>> Destinations() const {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string answer = Panel("list");
        std::size_t at = 0;
        while (at < answer.size()) {
            const std::size_t nl = answer.find('\n', at);
            const std::string line = answer.substr(at, nl - at);
            at = nl == std::string::npos ? answer.size() : nl + 1;
            const std::size_t t1 = line.find('\t');
            const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            const std::size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
            if (t3 != std::string::npos)
                out.emplace_back(line.substr(t1 + 1, t2 - t1 - 1),
                                 line.substr(t2 + 1, t3 - t2 - 1));
        }
        return out;
    }

    // Waits until the panel lists exactly these names (true) or gives up after `ms`.
    bool WaitForNames(const std::vector<std::string>& names, int ms) const {
        for (int waited = 0;; waited += 50) {
            std::vector<std::string> now;
            for (const auto& [name, sub] : Destinations())
                now.push_back(name);
            if (now == names)
                return true;
            if (waited >= ms)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(SimPath().c_str(), X_OK), 0) << "the simulator is not built";
        m_port = FreePort();
        // The fake agent records the two variables of a network press too.
        const std::string agent = box.Root() + "/fake-agent";
        WriteTextFile(agent, "#!/bin/sh\n"
                             "t=$(date +%s%N)\n"
                             "{ echo \"$t\"; for a in \"$@\"; do echo \"$a\"; done; "
                             "echo \"SI=${OSTRADA_WSD_SCAN_IDENTIFIER-unset}\"; "
                             "echo \"DT=${OSTRADA_WSD_DESTINATION_TOKEN-unset}\"; "
                             "echo --end; } >> '" +
                                 box.RecordPath() + "'\n");
        ::chmod(agent.c_str(), 0755);
    }

    // buttons.ini with the event port and the name of every destination.
    void Configure(const std::string& more) {
        box.WriteButtons("[network]\nport = " + std::to_string(m_port) + "\nname = tester@box\n" +
                         more);
    }

    // The monitor with `config`, subscribed to `sim` once its panel shows `names`.
    pid_t StartSubscribed(const Sim& sim, const std::string& config,
                          const std::vector<std::string>& names) {
        Configure(config);
        const pid_t pid = box.StartMonitor({"--device", sim.DeviceUrl()});
        EXPECT_TRUE(sim.WaitForNames(names, 20000)) << Joined() << sim.Log();
        return pid;
    }

    int Count(const std::string& fragment) const {
        int n = 0;
        for (const auto& line : box.LogLines())
            n += line.find(fragment) != std::string::npos;
        return n;
    }
    bool WaitForCount(const std::string& fragment, int count, int ms) const {
        for (int waited = 0;; waited += 20) {
            if (Count(fragment) >= count)
                return true;
            if (waited >= ms)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string Joined() const {
        std::string all;
        for (const auto& l : box.LogLines())
            all += l + "\n";
        return all;
    }

    // Presses `name` on the panel; the scan identifier the device made ("" when refused).
    std::string Press(const Sim& sim, const std::string& name) {
        const std::string answer = sim.Panel("press " + name);
        if (answer.rfind("ok ", 0) != 0)
            return "";
        return answer.substr(3, answer.find('\n') - 3);
    }

    Sandbox box;
    int m_port = 0;
};

TEST_F(NetworkTest, SubscribesAndAPressStartsTheAgent) {
    Sim sim(box, {"--name", "Front Desk"});
    ASSERT_GT(sim.Port(), 0);
    const pid_t pid = StartSubscribed(sim, "[wsd:*]\nPDF = 020211\nPhoto = 220100\n",
                                      {"tester@box: PDF", "tester@box: Photo"});
    ASSERT_FALSE(HasFailure());
    // The monitor says so once it has read the answer (the panel shows the names before).
    EXPECT_TRUE(WaitForCount("subscribed to \"Front Desk\" wsd:" + sim.ScanUrl(), 1, 10000));
    EXPECT_EQ(Count("subscribed to"), 1) << Joined();
    // The state file that the buttons window reads names the device and its friendly name.
    const std::string state = box.RuntimeDir() + "/ostrada/scanners.ini";
    const std::string section = "[wsd:" + sim.ScanUrl() + "]\nkind = network\nname = Front Desk\n";
    std::string stateText;
    for (int waited = 0; waited < 10000; waited += 50) {
        stateText = ostrada::test::ReadTextFile(state);
        if (stateText.find(section) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(stateText.find(section), std::string::npos) << stateText;

    struct Step {
        std::string name, digits;
    };
    for (const Step& step :
         {Step{"tester@box: Photo", "220100"}, Step{"tester@box: PDF", "020211"}}) {
        const std::size_t before = box.Calls().size();
        const std::string scanId = Press(sim, step.name);
        ASSERT_FALSE(scanId.empty()) << step.name << "\n" << sim.Log();
        ASSERT_TRUE(box.WaitForCalls(before + 1, 10000)) << Joined();
        const auto call = box.Calls().back();
        ASSERT_EQ(call.args.size(), 5u);
        EXPECT_EQ(call.args[0], "-PUSH_PARAM");
        EXPECT_EQ(call.args[1], "wsd:" + sim.ScanUrl());
        EXPECT_EQ(call.args[2], step.digits);
        EXPECT_EQ(call.args[3], "SI=" + scanId);
        // The device's token for that destination: set, printable, no blank.
        const std::string token = call.args[4].substr(3);
        EXPECT_EQ(call.args[4].rfind("DT=", 0), 0u);
        EXPECT_FALSE(token.empty() || token == "unset") << call.args[4];
        EXPECT_EQ(token.find(' '), std::string::npos);
        ASSERT_TRUE(
            WaitForCount("the job for wsd:" + sim.ScanUrl() + " ended", int(before) + 1, 10000));
    }
    EXPECT_EQ(box.StopMonitor(pid), 0);
    EXPECT_FALSE(ostrada::platform::FileExists(state)); // removed as the monitor ends
}

// A device with no destination configured gets one, named after the user and host, that runs
// the default job ([*] default, else the built-in one).
TEST_F(NetworkTest, DeviceWithoutProfileGetsTheDefaultDestination) {
    Sim sim(box, {});
    ASSERT_GT(sim.Port(), 0);
    const pid_t pid = StartSubscribed(sim, "[*]\ndefault = 110100\n", {"tester@box"});
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(Press(sim, "tester@box").empty());
    ASSERT_TRUE(box.WaitForCalls(1, 10000)) << Joined();
    EXPECT_EQ(box.Calls()[0].args[2], "110100");
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// A button's job never carries the two variables, even when the monitor's own environment has
// them (a stale export in the session).
TEST_F(NetworkTest, ButtonJobsNeverCarryTheNetworkVariables) {
    box.Env()["OSTRADA_WSD_SCAN_IDENTIFIER"] = "stale-id";
    box.Env()["OSTRADA_WSD_DESTINATION_TOKEN"] = "stale-token";
    EXPECT_EQ(box.RunMonitor({"--press", "test:0", "scan"}, 10000), 0);
    ASSERT_EQ(box.Calls().size(), 1u);
    EXPECT_EQ(box.Calls()[0].args, (std::vector<std::string>{"-PUSH_PARAM", "test:0", "120200",
                                                             "SI=unset", "DT=unset"}));
}

// Short expiries (2 s) renewed many times over: the subscription is the same one throughout,
// the destinations stay on the panel, and a press at the end still starts the agent. A renewal
// that comes too late on a loaded machine is followed by a new subscription, so the test
// checks what holds either way: the panel is never left without the destinations for long.
TEST_F(NetworkTest, RenewalsKeepTheSubscription) {
    Sim sim(box, {"--max-expires", "2"});
    ASSERT_GT(sim.Port(), 0);
    const pid_t pid =
        StartSubscribed(sim, "expiry_s = 2\n[wsd:*]\nPDF = 020211\n", {"tester@box: PDF"});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitForCount("renewed the subscription", 8, 60000)) << Joined();
    // Every subscription after the first follows a renewal that failed (logged before it).
    EXPECT_LE(Count("subscribed to") - 1, Count("renewal failed")) << Joined();
    ASSERT_TRUE(sim.WaitForNames({"tester@box: PDF"}, 20000)) << Joined();
    ASSERT_FALSE(Press(sim, "tester@box: PDF").empty()) << sim.Log();
    ASSERT_TRUE(box.WaitForCalls(1, 10000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// The device restarts: from its panel (it ends the subscriptions with SubscriptionEnd), and as a
// new process on the same port (it knows nothing of the old subscription: the renewal fails).
// Each time a new subscription follows and a press works with it.
TEST_F(NetworkTest, DeviceRestartBringsANewSubscription) {
    auto sim = std::make_unique<Sim>(box, std::vector<std::string>{"--max-expires", "3"});
    ASSERT_GT(sim->Port(), 0);
    const int port = sim->Port();
    const pid_t pid =
        StartSubscribed(*sim, "expiry_s = 3\n[wsd:*]\nPDF = 020211\n", {"tester@box: PDF"});
    ASSERT_FALSE(HasFailure());
    const std::string first = sim->Destinations().at(0).second;

    EXPECT_EQ(sim->Panel("restart"), "ok\n");
    ASSERT_TRUE(WaitForCount("ended its subscription", 1, 10000)) << Joined();
    ASSERT_TRUE(sim->WaitForNames({"tester@box: PDF"}, 20000)) << Joined();
    const std::string second = sim->Destinations().at(0).second;
    EXPECT_NE(second, first);
    ASSERT_FALSE(Press(*sim, "tester@box: PDF").empty()) << sim->Log();
    ASSERT_TRUE(box.WaitForCalls(1, 10000)) << Joined();

    sim.reset(); // the process ends (its subscriptions with it) ...
    sim = std::make_unique<Sim>(box, std::vector<std::string>{"--max-expires", "3"}, port);
    ASSERT_EQ(sim->Port(), port);
    ASSERT_TRUE(sim->WaitForNames({"tester@box: PDF"}, 30000)) << Joined(); // ... and is back
    ASSERT_FALSE(Press(*sim, "tester@box: PDF").empty()) << sim->Log();
    ASSERT_TRUE(box.WaitForCalls(2, 10000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// Requests that are not the device's notification: each refused with a plain 4xx and one line,
// and the monitor goes on (a press afterwards starts the agent).
TEST_F(NetworkTest, RefusedRequestsLeaveOneLineEach) {
    ASSERT_EQ(RunCommand("command -v curl >/dev/null"), 0) << "curl is not installed";
    Sim sim(box, {});
    ASSERT_GT(sim.Port(), 0);
    const pid_t pid = StartSubscribed(sim, "[wsd:*]\nPDF = 020211\n", {"tester@box: PDF"});
    ASSERT_FALSE(HasFailure());
    // The path the device was given, as the simulator's log shows it after a press.
    ASSERT_FALSE(Press(sim, "tester@box: PDF").empty());
    ASSERT_TRUE(box.WaitForCalls(1, 10000));
    const std::string log = sim.Log();
    const std::size_t at = log.find("/ostrada/");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + log.substr(at, 41);
    WriteTextFile(box.Root() + "/big", std::string(200 * 1024, 'a'));
    WriteTextFile(box.Root() + "/huge", std::string(2 * 1024 * 1024, 'a'));

    struct Row {
        std::string what, curl;
        std::string status;
        std::string line;
    };
    const Row rows[] = {
        {"malformed", "--data-binary '<a><b></a>'", "400", "malformed notification"},
        {"from another address", "--interface 127.0.0.2 --data-binary '<x/>'", "404",
         "refused a request from 127.0.0.2"},
        {"too large", "--data-binary @'" + box.Root() + "/big'", "413", "bytes from"},
        {"larger than any request", "--data-binary @'" + box.Root() + "/huge'", "413",
         "over the limit of"},
        {"unknown path",
         "--data-binary '<x/>' http://127.0.0.1:" + std::to_string(m_port) +
             "/ostrada/00000000000000000000000000000000",
         "404", "unknown path"},
    };
    for (const Row& row : rows) {
        const int before = Count("event endpoint:");
        std::string out;
        const std::string target = row.curl.find("http://") == std::string::npos ? url : "";
        EXPECT_EQ(
            RunCommand("curl -s -o /dev/null -w '%{http_code}' -X POST " + row.curl + " " + target,
                       &out),
            0)
            << row.what;
        EXPECT_EQ(out, row.status) << row.what;
        ASSERT_TRUE(WaitForCount("event endpoint:", before + 1, 5000)) << row.what;
        // Exactly one line, and the one that says why.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Count("event endpoint:"), before + 1) << row.what << "\n" << Joined();
        EXPECT_EQ(Count(row.line), 1) << row.what << "\n" << Joined();
    }
    EXPECT_EQ(::kill(pid, 0), 0); // still running
    ASSERT_FALSE(Press(sim, "tester@box: PDF").empty());
    ASSERT_TRUE(box.WaitForCalls(2, 10000)) << Joined();
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

TEST_F(NetworkTest, UnsubscribesWhenItEnds) {
    Sim sim(box, {});
    ASSERT_GT(sim.Port(), 0);
    const pid_t pid = StartSubscribed(sim, "[wsd:*]\nPDF = 020211\n", {"tester@box: PDF"});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(box.StopMonitor(pid), 0);                // SIGTERM
    EXPECT_TRUE(sim.WaitForNames({}, 1)) << sim.Log(); // gone at once, not by expiry
    EXPECT_EQ(Count("unsubscribed from"), 1) << Joined();
    EXPECT_NE(sim.Log().find("Unsubscribe -> 200"), std::string::npos) << sim.Log();
}

// The receiver without a desktop ([monitor] sane = no, [network] folder): the job is told the
// folder through a settings file of the monitor's own (APPDATA), laid out as the agent reads
// it: the installation INI's "Setting Path" below APPDATA, 528 bytes, nothing opened after the
// job, the folder in UTF-16LE. A button's job would keep the user's settings.
TEST_F(NetworkTest, ReceiverWithoutDesktopSavesIntoTheConfiguredFolder) {
    Sim sim(box, {});
    ASSERT_GT(sim.Port(), 0);
    // An agent by the agent's name, so the installation INI is <WINDIR>/ostrada.ini.
    const std::string bin = box.Root() + "/image";
    ::mkdir(bin.c_str(), 0700);
    ::mkdir((box.Root() + "/windows").c_str(), 0700);
    WriteTextFile(box.Root() + "/windows/ostrada.ini",
                  "[TWAIN]\nSetting Folder=/Kv\nSetting Path=/Kv/PushScan/\n");
    const std::string agent = bin + "/ostrada-pushscanner";
    WriteTextFile(agent, "#!/bin/sh\n{ date +%s%N; echo \"$APPDATA\"; echo --end; } >> '" +
                             box.RecordPath() + "'\n");
    ::chmod(agent.c_str(), 0755);
    box.Env()["OSTRADA_AGENT"] = agent;
    box.Env()["WINDIR"] = box.Root() + "/windows";
    const std::string folder = box.Root() + "/consume \xc3\xa9"; // not ASCII
    const pid_t pid =
        StartSubscribed(sim, "folder = " + folder + "\n[monitor]\nsane = no\n", {"tester@box"});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Count("local SANE devices are not watched"), 1) << Joined();
    EXPECT_EQ(Count("poller started"), 0) << Joined();
    ASSERT_FALSE(Press(sim, "tester@box").empty());
    ASSERT_TRUE(box.WaitForCalls(1, 10000)) << Joined();
    const std::string appData = box.Calls()[0].args.at(0);
    EXPECT_EQ(appData, box.RuntimeDir() + "/ostrada/receiver");
    const std::string bytes = ReadTextFile(appData + "/Kv/PushScan/pushscan_settings.dat");
    ASSERT_EQ(bytes.size(), 528u);
    EXPECT_EQ(bytes.substr(0, 8), std::string(8, '\0')); // open nothing afterwards
    std::string utf16;
    for (unsigned char c : std::string("/consume "))
        utf16 += std::string(1, static_cast<char>(c)) + '\0';
    EXPECT_NE(bytes.find(utf16 + "\xe9" + std::string(1, '\0') + std::string(2, '\0')),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(appData.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(box.StopMonitor(pid), 0);
}

// --list names the network scanners beside the SANE ones (here: the test backend's device).
TEST_F(NetworkTest, ListShowsNetworkScannersBesideSaneOnes) {
    Sim sim(box, {"--name", "Front Desk"});
    ASSERT_GT(sim.Port(), 0);
    Configure("");
    std::string out;
    EXPECT_EQ(RunCommand(box.Command(MonitorPath()) + " --list --device " + sim.DeviceUrl() +
                             " 2>/dev/null",
                         &out),
              0);
    EXPECT_NE(out.find("ostradabtn:0"), std::string::npos) << out;
    EXPECT_NE(out.find("wsd:" + sim.ScanUrl() + " Front Desk"), std::string::npos) << out;
}

// Discovery's multicast, in a network namespace of the test's own (only lo, multicast routed
// on it): the monitor finds the simulator by its Hello and probe answers, subscribes, notices
// the network going and coming back, and after the device says Bye and Hello again (a new
// process) subscribes again.
TEST_F(NetworkTest, DiscoveryInANetworkNamespace) {
    ASSERT_EQ(RunCommand("command -v unshare >/dev/null && command -v ip >/dev/null"), 0)
        << "unshare (util-linux) and ip (iproute2) are needed";
    std::string probe;
    ASSERT_EQ(RunCommand("unshare --net true 2>&1", &probe), 0)
        << "unshare --net needs root (CI runs as root): " << probe;
    Configure("discovery = yes\n[wsd:*]\nPDF = 020211\n");
    const std::string monitor = box.Command(MonitorPath());
    box.Env()["OSTRADA_DISCOVERY_WAIT_MS"] = "1500";
    const std::string list = box.Command(MonitorPath()) + " --list";
    const std::string dir = box.Root();
    const std::string script = dir + "/netns.sh";
    WriteTextFile(
        script,
        "set -u\n"
        "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo || "
        "exit 90\n"
        "sim='" +
            SimPath() + "'; d='" + dir +
            "'\n"
            "wait_for() { i=0; while [ $i -lt 300 ]; do \"$@\" && return 0; sleep 0.1; "
            "i=$((i+1)); done; return 1; }\n"
            "start_sim() { \"$sim\" --http 127.0.0.1:5358 --discovery lo --uuid "
            "6f1c1a3e-2b7d-4c55-9a51-0d3c2f1e9b70 --panel \"$d/ns-panel\" --name 'Netns Sim' "
            "2>>\"$d/ns-sim.log\" & simpid=$!; }\n"
            "start_sim\n" +
            monitor +
            " & mon=$!\n"
            "subscribed() { [ \"$(grep -c 'subscribed to' \"$d/monitor.log\" 2>/dev/null)\" -ge "
            "\"$1\" ]; }\n"
            "wait_for subscribed 1 || exit 91\n"
            // The network goes and comes back: the monitor hears it from the kernel.
            "ip link set lo down && ip link set lo up && ip link set lo multicast on && "
            "ip route replace 224.0.0.0/4 dev lo || exit 94\n"
            "changed() { grep -q 'the network changed' \"$d/monitor.log\"; }\n"
            "wait_for changed || exit 95\n"
            "\"$sim\" --list \"$d/ns-panel\" > \"$d/ns-list1\"\n" +
            list +
            " > \"$d/ns-tidewatch-list\" 2>/dev/null\n"
            "kill -TERM $simpid; wait $simpid\n"
            "said_bye() { grep -q 'said Bye' \"$d/monitor.log\"; }\n"
            "wait_for said_bye || exit 92\n"
            // The device's SubscriptionEnd on its way out may bring a subscription to it before
            // its Bye: count from here.
            "n=$(grep -c 'subscribed to' \"$d/monitor.log\")\n"
            "start_sim\n"
            "wait_for subscribed $((n + 1)) || exit 93\n"
            "\"$sim\" --list \"$d/ns-panel\" > \"$d/ns-list2\"\n"
            "kill -TERM $mon; wait $mon; kill -TERM $simpid; wait $simpid\n"
            "exit 0\n");
    std::string out;
    const int status = RunCommand("unshare --net sh '" + script + "' 2>&1", &out);
    EXPECT_EQ(status, 0) << out << Joined() << ReadTextFile(dir + "/ns-sim.log");
    EXPECT_NE(ReadTextFile(dir + "/ns-list1").find("tester@box: PDF"), std::string::npos);
    EXPECT_NE(ReadTextFile(dir + "/ns-list2").find("tester@box: PDF"), std::string::npos)
        << ReadTextFile(dir + "/ns-list2") << Joined() << ReadTextFile(dir + "/ns-sim.log");
    EXPECT_NE(ReadTextFile(dir + "/ns-tidewatch-list")
                  .find("wsd:http://127.0.0.1:5358/wsd/scan Netns Sim"),
              std::string::npos)
        << ReadTextFile(dir + "/ns-tidewatch-list");
    EXPECT_GE(Count("discovery: scan device urn:uuid:6f1c1a3e"), 1) << Joined();
    EXPECT_GE(Count("said Hello") + Count("discovery: scan device"), 2) << Joined();
}

} // namespace
} // namespace ostrada::monitor::test
