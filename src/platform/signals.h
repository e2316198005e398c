// Signals that end a job from outside.
//
// SIGTERM, SIGHUP and SIGINT (a shutdown, a closed terminal, Ctrl+C from a script or a
// desktop's job control, whether or not standard error is a terminal) ask the running job to end as
// the progress dialog's Cancel does: the first one sets TerminationRequested() and the stop flag
// handed to StopOnTermination(); the job then ends at its next check, keeps the pages saved so
// far and writes its document. The same signal a second time ends the process with its usual
// action (the pages then wait for the next start, see jobfolder.h); the other one of the two
// changes nothing (a logout sends SIGTERM and SIGHUP together). While the console's progress line
// runs, its own SIGINT handler (console.h) presses Cancel instead. Only a push job installs these
// handlers: the settings dialog and the other modes end on SIGTERM and SIGHUP as any program
// does. SIGPIPE is ignored in every mode: a closed standard error (a pipe whose reader went)
// must not end a job.
#pragma once

#include <atomic>

namespace ostrada::platform {

// Installs the SIGTERM and SIGHUP handlers of a push job (once per process; later calls do
// nothing).
void InstallJobSignalHandlers();

// SIGPIPE ignored for the whole process: a write into a pipe without a reader fails with EPIPE.
void IgnoreBrokenPipe();

// true once SIGTERM or SIGHUP arrived. Safe from any thread.
bool TerminationRequested();

// `flag` (lock-free, living as long as the process) is set to true by the first SIGTERM or
// SIGHUP; null clears it.
void StopOnTermination(std::atomic<bool>* flag);

// Tests: forget a request.
void ResetTerminationForTesting();

} // namespace ostrada::platform
