// The process's console: whether standard error is a terminal, and Ctrl+C routed to a counter
// while a console stand-in of a dialog wants it (the console's Cancel button).
#pragma once

#include <string_view>

namespace ostrada::platform {

// Writes `text` whole to standard output / standard error (retrying short writes and
// interruptions); a closed or failing stream loses the text and nothing else.
void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);

// isatty(STDERR_FILENO).
bool StandardErrorIsTerminal();

// While caught, SIGINT only adds 1 to InterruptCount() and restores the default action, so a
// second Ctrl+C ends the process as usual. Uncatching restores the action that was there
// before. Calls nest; not for use inside a signal handler.
void CatchInterrupts();
void UncatchInterrupts();
unsigned InterruptCount();

} // namespace ostrada::platform
