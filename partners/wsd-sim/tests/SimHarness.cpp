/*
 * Runs the simulator binary as a child process for a test and measures how close a scanned page is
 * to a generated chart. The constructor forks, sends the child's stderr to a log file and polls a
 * port file; the URLs are then built from that port. The shared state is pid_: Running and Stop
 * both reap the child and set it to -1, after which no signal is sent. The chart functions compare
 * an image with charts rendered at its own size.
 */
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "Panel.h"
#include "Pattern.h"

namespace ostrada::wsdsim {

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string ExtensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jfif:
        return "jpg";
    case ImageFormat::Png:
        return "png";
    case ImageFormat::TiffUncompressed:
        return "tif";
    case ImageFormat::Dib:
        break;
    }
    return "bmp";
}

// Samples every third pixel of every third row. Pixel (0,0) is part of any non-empty image's
// sample, so count is at least 3 when the sum is divided; an empty image gets 255, the largest
// possible distance.
double ChartDistance(const e2e::Image& image, int number, int mode) {
    if (image.width < 1 || image.height < 1)
        return 255;
    simlld::PageRenderer chart(simlld::Pattern::Chart, number, image.width, image.height, nullptr);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(image.width) * 3);
    double sum = 0;
    long count = 0;
    for (int y = 0; y < image.height; y += 3) {
        chart.RenderLine(y, 2, line.data());
        for (int x = 0; x < image.width; x += 3) {
            const std::uint8_t* want = line.data() + 3 * x;
            const auto got = image.At(x, y);
            const int grey = (299 * want[0] + 587 * want[1] + 114 * want[2] + 500) / 1000;
            for (int c = 0; c < 3; ++c) {
                // The expected colour is reduced to the scan mode here: (200, 100, 50) has grey
                // (124200 + 500) / 1000 = 124, so mode 2 keeps the triple, mode 1 expects 124 in
                // each channel and mode 0 expects 0, as 124 is below 128.
                const int w = mode == 2 ? want[c] : mode == 1 ? grey : (grey >= 128 ? 255 : 0);
                sum += std::abs(w - got[c]);
                ++count;
            }
        }
    }
    return sum / static_cast<double>(count);
}

int ClosestChart(const e2e::Image& image, int mode, double* distance) {
    int best = -1;
    double bestDistance = 1e9;
    for (int n = 1; n <= 9; ++n) {
        const double d = ChartDistance(image, n, mode);
        // The strict comparison gives a tie to the lower number, so an empty image, at 255 from
        // each chart, yields 1; callers need the distance to tell a match from a mere minimum.
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    if (distance)
        *distance = bestDistance;
    return best;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    panel_ = dir_ / "panel";
    log_ = dir_ / "sim.log";
    const std::string portFile = dir_ / "port";
    std::vector<std::string> argv = {std::string(OSTRADA_BIN_DIR) + "/ostrada-wsd-sim",
                                     "--http",
                                     "127.0.0.1:0",
                                     "--port-file",
                                     portFile,
                                     "--panel",
                                     panel_};
    argv.insert(argv.end(), args.begin(), args.end());
    const int logFd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        // The descriptor made by dup2 does not inherit O_CLOEXEC, so stderr survives execv while
        // logFd itself is closed by it.
        dup2(logFd, 2);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached when execv fails; _exit ends the forked copy without running the test program's
        // exit handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    close(logFd);
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadAll(portFile);
        // The trailing newline marks the number as complete; a file caught half written is read
        // again on the next round.
        if (!text.empty() && text.back() == '\n') {
            port_ = static_cast<std::uint16_t>(std::atoi(text.c_str()));
            return;
        }
        if (!Running()) {
            error_ = "the simulator ended: " + Log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "no port file after 30 s: " + Log();
}

// A simulator that ends other than by exiting 0 on SIGTERM (a sanitizer's report, a crash)
// fails the test that ran it.
SimProcess::~SimProcess() {
    const int status = Stop();
    if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        ADD_FAILURE() << "the simulator ended with wait status " << status << ":\n" << Log();
}

std::string SimProcess::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string SimProcess::Panel(const std::string& line) const {
    std::string answer, error;
    if (!SendPanelCommand(panel_, line, answer, error))
        return "error: " + error;
    return answer;
}

std::string SimProcess::Log() const {
    return ReadAll(log_);
}

bool SimProcess::WaitForLog(std::string_view fragment, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (Log().find(fragment) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool SimProcess::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its pid may be reused, so forgetting it keeps Signal and
        // Stop from hitting an unrelated process.
        pid_ = -1;
        return false;
    }
    return true;
}

void SimProcess::Signal(int sig) const {
    if (pid_ > 0)
        kill(pid_, sig);
}

int SimProcess::Stop() {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends, and the status it stores
            // reports a signal instead of an exit.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status;
}

} // namespace ostrada::wsdsim
