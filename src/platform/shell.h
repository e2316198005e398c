// Starting other programs: the desktop's default program for a file or folder, and the
// companion monitor. Never through a shell: an argument vector to posix_spawn(p).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrada::platform {

// Whether the process runs in a graphical session (DISPLAY or WAYLAND_DISPLAY is set).
bool HasGraphicalSession();

// Opens a file or folder with its default program: "xdg-open <path>", not waited for, its
// standard streams on /dev/null. Only in a graphical session; else false with a trace line.
// true when the program was started.
bool ShellOpen(const std::string& path);

// Starts a program hidden and detached: standard streams on /dev/null, its own session,
// not waited for (the child is reaped so no zombie stays). true when it was started.
bool StartHidden(const std::string& program, const std::vector<std::string>& args = {});

// Tests replace the launcher to see what would be started: argv[0] is the program,
// `hidden` tells which of the two calls asked. nullptr restores real spawning.
using Launcher = std::function<bool(const std::vector<std::string>& argv, bool hidden)>;
void SetLauncherForTesting(Launcher launcher);

} // namespace ostrada::platform
