// The simulator as the tests run it: a child process on loopback with its log and panel, and
// how close a decoded page is to the chart of a given page number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "E2eSupport.h"
#include "PageStream.h"
#include "TestSupport.h"

namespace ostrada::wsdsim {

// The file extension the e2e readers know the format by ("jpg", "png", "tif", "bmp").
std::string ExtensionOf(ImageFormat format);

// Mean absolute difference per sample between `image` and the chart of page `number` drawn at
// the image's size in `mode` (0 black-and-white, 1 grey, 2 colour).
double ChartDistance(const e2e::Image& image, int number, int mode);

// The page number 1..9 whose chart is closest to `image`, and its ChartDistance.
int ClosestChart(const e2e::Image& image, int mode, double* distance = nullptr);

class SimProcess {
public:
    // Starts bin/ostrada-wsd-sim with `args` plus --http 127.0.0.1:0, --port-file and --panel
    // in a scratch folder of its own; waits (up to 30 s) for the port file.
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess(); // Stop(); a failure of the test unless the simulator exited 0
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    std::string BaseUrl() const;
    std::string ScanUrl() const { return BaseUrl() + "/wsd/scan"; }
    std::string DeviceUrl() const { return BaseUrl() + "/wsd/device"; }
    const std::string& PanelPath() const { return panel_; }

    // One panel command's answer ("error: ..." when the panel cannot be reached).
    std::string Panel(const std::string& line) const;
    // The simulator's stderr so far.
    std::string Log() const;
    // Waits until the log holds `fragment` (at most `timeoutMs`).
    bool WaitForLog(std::string_view fragment, int timeoutMs = 30000) const;
    // Whether the process still runs.
    bool Running();
    void Signal(int sig) const;
    // SIGTERM, then waits (SIGKILL after 30 s); returns the wait status, -1 if not running.
    int Stop();

private:
    test::TempDir dir_;
    std::string panel_;
    std::string log_;
    std::string error_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace ostrada::wsdsim
