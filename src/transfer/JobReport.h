// How a push job ended and what the console is told: the outcome (the process's exit status
// tells it), the refusals on standard error and the one line naming what was saved on standard
// output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::transfer {

// How a push job ended; the process's exit status tells it.
enum class JobOutcome {
    NotRun,    // no job was started
    Refused,   // refused before scanning: the reason was printed or shown
    Saved,     // the job saved what was asked
    Failed,    // an error was shown, a document could not be made, or nothing was saved
    Cancelled, // Cancel, Ctrl+C or a stop request ended it; pages scanned before are kept
};

// What decides a transfer's outcome.
struct TransferFacts {
    int code = 0;                // the transfer's result code
    bool documentFailed = false; // a document could not be made
    bool cancelSeen = false;     // Cancel, or a termination request
    int errorsShown = 0;
    bool nothingSaved = false;
};
JobOutcome DecideOutcome(const TransferFacts& facts);

// One line for the console: `error` lines go to standard error, the others (what was saved)
// to standard output. Both get the "ostrada: " prefix and a line end.
using ConsoleWriter = std::function<void(bool error, std::string_view line)>;
// The process's standard output and standard error.
void WriteToConsole(bool error, std::string_view line);

// The text `id` of the resource module, or `fallback` when the module lacks it.
std::string TextOr(int id, const char* fallback);

// The words for the job's window of a line about its text layer (output::OcrAhead::Notice, as
// the engine's module words it): the engine is missing; no language asked for has data; some
// have none (the text recognised with the others). "" for any other line.
std::string OcrNoticeText(const std::string& notice);

// "<n> pages saved to <where>" (or "1 page saved to <where>") in the user's language.
std::string SavedText(int pagesSaved, const std::string& where);

// "<n> pages saved to <file or folder>": one file names itself, several name their folder.
// Nothing when nothing was saved.
void PrintSaved(const ConsoleWriter& console, int pagesSaved, const std::vector<std::string>& files,
                const std::string& saveFolder);

} // namespace ostrada::transfer
