// The simulated device's panel: a Unix stream socket that takes one command line per
// connection and answers with text, then closes. The commands are in docs/wsd-sim.md; the
// device (Device.h) carries them out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrada::wsdsim {

// Longest command line and longest answer.
constexpr std::size_t kMaxPanelLine = 1024;
constexpr std::size_t kMaxPanelAnswer = 256 * 1024;

class PanelServer {
public:
    using Handler = std::function<std::string(std::string_view line)>;

    PanelServer() = default;
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Listens on `path` (an old socket there is replaced; any other file is left alone and
    // refused) and answers each command through `handler` on a thread of its own.
    bool Start(const std::string& path, Handler handler, std::string& error);
    // Stops the thread and removes the socket.
    void Stop();

private:
    void Run();

    std::string path_;
    Handler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

// Sends one command line to the panel at `path` and returns its answer in `answer`. false with
// a message when the panel cannot be reached or does not answer within `timeoutMs`.
bool SendPanelCommand(const std::string& path, std::string_view line, std::string& answer,
                      std::string& error, int timeoutMs = 60000);

} // namespace ostrada::wsdsim
