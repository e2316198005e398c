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

// A program that shows a message of its own and then goes on alone: it is started hidden and
// detached with a pipe as its descriptor 3, and its answer there is waited for (at most
// `answerLimitMs`): true when it wrote "ok" (what it promised is done; it may go on running,
// not waited for). false when it could not be started, said nothing or ended without "ok".
bool StartAndAwaitAnswer(const std::vector<std::string>& argv, int answerLimitMs);
// The other side, in the program so started: says "ok" on descriptor 3 and closes it (the
// starter stops waiting). Nothing happens when the starter is gone.
void AnswerStarterOk();

// Tests replace the launcher to see what would be started: argv[0] is the program,
// `hidden` tells which call asked (StartAndAwaitAnswer is hidden too; what the launcher
// returns is its answer). nullptr restores real spawning.
using Launcher = std::function<bool(const std::vector<std::string>& argv, bool hidden)>;
void SetLauncherForTesting(Launcher launcher);

} // namespace ostrada::platform
