// The running process and the programs it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrada::platform {

// The process's id (the thread id of its main thread: CurrentThreadId() on the main thread
// gives the same number).
std::uint32_t CurrentProcessId();

// How a program is started.
struct ProcessOptions {
    // Open descriptors the program gets, as (descriptor here, its number in the program).
    // Nothing else is inherited that was opened close-on-exec (everything the agent opens).
    std::vector<std::pair<int, int>> descriptors;
    bool nullInput = true;        // standard input from /dev/null, else this process's
    bool nullOutput = true;       // standard output to /dev/null, else this process's
    bool nullErrors = true;       // standard error to /dev/null, else this process's
    bool newSession = false;      // a session of its own (no controlling terminal)
    bool newProcessGroup = false; // a process group of its own, led by the program
    bool searchPath = false;      // a name without "/" is looked for on PATH
    // The program's whole environment ("NAME=value" entries); unset: this process's own.
    std::optional<std::vector<std::string>> environment;
};

// Starts argv[0] with the argument vector `argv`, never through a shell, with an empty signal
// mask and every signal at its default action, whatever this process's threads have set. The
// caller waits for it (or leaves that to a reaper). Its process id, or -1 with `error` set to
// the system's error number when it cannot be started.
int StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 int* error = nullptr);

} // namespace ostrada::platform
