// ostrada-wsd-sim: a WS-Scan device on loopback for the tests and the network demo, and the
// small client of its panel. See docs/wsd-sim.md.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "Device.h"
#include "Discovery.h"
#include "Options.h"
#include "Panel.h"

namespace {

using namespace ostrada::wsdsim;

// Writes the port to a temporary name beside `path`, then renames it, so a reader never sees
// a half-written file.
bool WritePortFile(const std::string& path, std::uint16_t port) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

int RunPanelClient(const Command& command) {
    std::string line;
    switch (command.kind) {
    case Command::Kind::Press:
        line = "press " + command.argument;
        break;
    case Command::Kind::List:
        line = "list";
        break;
    default:
        line = command.argument;
        break;
    }
    std::string answer, error;
    if (!SendPanelCommand(command.panelPath, line, answer, error)) {
        std::fprintf(stderr, "ostrada-wsd-sim: %s\n", error.c_str());
        return 2;
    }
    std::fputs(answer.c_str(), stdout);
    // The last line says how it went.
    std::string last = answer;
    while (!last.empty() && last.back() == '\n')
        last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    return last.rfind("ok", 0) == 0 ? 0 : 1;
}

int RunDevice(const Options& options) {
    // The signals are taken by this thread alone, with sigtimedwait; the threads started below
    // inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
        sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The device needs the port for its URLs, so it comes after the server; a request before
    // then (nobody knows the port yet) is told to come back. The server is declared last, so it
    // stops before what its handler uses goes.
    std::unique_ptr<Device> device;
    std::atomic<Device*> current{nullptr};
    ostrada::wsd::HttpServerLimits limits;
    std::string error;
    ostrada::wsd::HttpServer server;
    if (!server.Start(
            options.httpHost, options.httpPort,
            [&current](const ostrada::wsd::HttpRequest& r) {
                if (Device* d = current.load(std::memory_order_acquire))
                    return d->Handle(r);
                ostrada::wsd::HttpResponse busy;
                busy.status = 503;
                return busy;
            },
            limits, error)) {
        std::fprintf(stderr, "ostrada-wsd-sim: %s\n", error.c_str());
        return 1;
    }
    const bool v6 = options.httpHost.find(':') != std::string::npos;
    const std::string base = "http://" + (v6 ? "[" + options.httpHost + "]" : options.httpHost) +
                             ":" + std::to_string(server.Port());
    device = std::make_unique<Device>(options, base);
    current.store(device.get(), std::memory_order_release);

    PanelServer panel;
    if (!options.panelPath.empty() &&
        !panel.Start(
            options.panelPath, [&](std::string_view line) { return device->PanelCommand(line); },
            error)) {
        std::fprintf(stderr, "ostrada-wsd-sim: %s\n", error.c_str());
        return 1;
    }
    Discovery discovery;
    if (!options.discoveryInterface.empty()) {
        if (!discovery.Start(options.discoveryInterface, device->Self(), error)) {
            std::fprintf(stderr, "ostrada-wsd-sim: %s\n", error.c_str());
            return 1;
        }
        device->SetRestartHook([&discovery] { discovery.Restart(); });
    }
    if (!options.portFile.empty() && !WritePortFile(options.portFile, server.Port())) {
        std::fprintf(stderr, "ostrada-wsd-sim: %s: cannot write\n", options.portFile.c_str());
        return 1;
    }
    LogLine("device " + device->DeviceUrl() + ", scan service " + device->ScanUrl() + ", \"" +
            options.name + "\"");
    std::printf("%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    for (;;) {
        timespec tick{0, 250 * 1000 * 1000};
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGHUP) {
            device->Restart();
        } else if (sig == SIGINT || sig == SIGTERM) {
            LogLine("stopping");
            break;
        }
        device->Tick();
    }
    panel.Stop();
    device->Shutdown();
    discovery.Stop();
    server.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Command command;
    std::string error;
    if (!ParseCommandLine(args, command, error)) {
        std::fprintf(stderr, "ostrada-wsd-sim: %s\n%s", error.c_str(), UsageText());
        return 2;
    }
    if (command.kind == Command::Kind::Help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (command.kind != Command::Kind::Run)
        return RunPanelClient(command);
    return RunDevice(command.options);
}
