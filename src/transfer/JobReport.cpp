#include "transfer/JobReport.h"

#include "common/ResultCodes.h"
#include "platform/console.h"
#include "platform/text.h"
#include "transfer/ErrorTexts.h"
#include "ui/Dialogs.h"

namespace ostrada::transfer {

JobOutcome DecideOutcome(const TransferFacts& facts) {
    if (facts.documentFailed)
        return JobOutcome::Failed;
    if (facts.cancelSeen || facts.code == SCAN_CANCELLED)
        return JobOutcome::Cancelled;
    if (facts.errorsShown > 0 || IsErrorToShow(facts.code) || facts.nothingSaved)
        return JobOutcome::Failed;
    return JobOutcome::Saved;
}

void WriteToConsole(bool error, std::string_view line) {
    // Standard output takes what the job saved; standard error its refusals.
    if (error)
        platform::WriteStandardError("ostrada: " + std::string(line) + "\n");
    else
        platform::WriteStandardOutput("ostrada: " + std::string(line) + "\n");
}

std::string TextOr(int id, const char* fallback) {
    std::string text = ui::LoadResString(id);
    return text.empty() ? fallback : text;
}

void PrintSaved(const ConsoleWriter& console, int pagesSaved, const std::vector<std::string>& files,
                const std::string& saveFolder) {
    if (pagesSaved == 0 || files.empty())
        return;
    console(false, SavedText(pagesSaved, files.size() == 1 ? files.front() : saveFolder));
}

std::string SavedText(int pagesSaved, const std::string& where) {
    std::string line = pagesSaved == 1 ? TextOr(IDS_SAVED_ONE_PAGE, "1 page saved to {path}")
                                       : TextOr(IDS_SAVED_PAGES, "{count} pages saved to {path}");
    line = platform::ReplaceAll(line, "{count}", std::to_string(pagesSaved));
    return platform::ReplaceAll(line, "{path}", where);
}

} // namespace ostrada::transfer
