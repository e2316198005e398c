// Times one whole push job of the agent (run by bench/documents/feeder.sh):
//
//   documents_feeder_job AGENT ARG...
//
// Starts AGENT with ARG... and its trace lines on a pipe (OSTRADA_TRACE=-, standard error),
// stamps every line as it arrives (steady clock), and waits for the process. Prints one line:
//   status=S pages=N last_row_to_document=SECONDS last_row_to_exit=SECONDS peak_rss_kib=K
// where the last row is the trace line "page scanned :N" of the last page (written right
// after its last row was read), the document is there at "Open Image" (written once the
// document stands complete at its target), and the exit is the end of the process.
// peak_rss_kib is the process's largest resident size (wait4).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s AGENT ARG...\n", argv[0]);
        return 2;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("OSTRADA_TRACE", "-", 1);
        ::execv(argv[1], argv + 1);
        std::perror("exec");
        ::_exit(127);
    }
    ::close(pipeFds[1]);

    // With FEEDER_JOB_TRACE set, every trace line after the last row goes to standard error
    // with its time from the last row (where the time goes).
    const bool show = std::getenv("FEEDER_JOB_TRACE") != nullptr;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    Clock::time_point lastRow{}, document{};
    int pages = 0;
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (show)
                lines.emplace_back(now, line);
            if (line.rfind("page scanned :", 0) == 0) {
                lastRow = now;
                pages = std::atoi(line.c_str() + 14);
            } else if (line.rfind("Open Image", 0) == 0) {
                document = now;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const Clock::time_point exited = Clock::now();
    ::close(pipeFds[0]);
    if (show) {
        for (const auto& [when, text] : lines)
            if (when >= lastRow)
                std::fprintf(stderr, "%8.4f %s\n", Seconds(lastRow, when), text.c_str());
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("status=%d pages=%d last_row_to_document=%.4f last_row_to_exit=%.4f "
                "peak_rss_kib=%ld\n",
                code, pages, document == Clock::time_point{} ? -1.0 : Seconds(lastRow, document),
                Seconds(lastRow, exited), usage.ru_maxrss);
    return code == 0 && document != Clock::time_point{} ? 0 : 1;
}
