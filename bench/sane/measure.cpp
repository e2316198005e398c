// measure: runs one command (no shell) and, when it ends with status 0, appends to FILE one
// line "wall_seconds processor_seconds peak_kib":
//
//   measure FILE command [argument...]
//
// Processor time is user plus system time of the command and of every process below it that
// was waited for (the agent waits for its helper); the peak is the largest resident size any
// one of them reached (the system keeps no sum). Exits with the command's status.
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE command [argument...]\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status))
        return 1;
    if (WEXITSTATUS(status) != 0)
        return WEXITSTATUS(status);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::FILE* out = std::fopen(argv[1], "a");
    if (!out)
        return 2;
    std::fprintf(out, "%.4f %.4f %ld\n", wall, cpu, usage.ru_maxrss);
    std::fclose(out);
    return 0;
}
