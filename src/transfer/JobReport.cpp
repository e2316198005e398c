/*
 * Decides how a job ended and words the lines that tell the user. DecideOutcome ranks the facts of
 * the transfer, while PrintSaved builds its line with SavedText and hands it to the console writer
 * it was given. Texts are loaded through TextOr, which falls back to English when a resource is
 * empty. Nothing is kept between calls.
 */
#include "transfer/JobReport.h"

#include "common/ResultCodes.h"
#include "common/TextIds.h"
#include "output/ocr/OcrLanguages.h"
#include "platform/console.h"
#include "platform/text.h"
#include "transfer/ErrorTexts.h"
#include "ui/Dialogs.h"

namespace ostrada::transfer {

// The order of the checks is the ranking: a failed document outranks a cancel, and a cancel
// outranks shown errors and an empty result. A job cancelled before its first page is therefore
// Cancelled, although nothingSaved is set.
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
    // Five pages in one file name that file's path; five pages in five files name the folder.
    console(false, SavedText(pagesSaved, files.size() == 1 ? files.front() : saveFolder));
}

std::string SavedText(int pagesSaved, const std::string& where) {
    std::string line = pagesSaved == 1 ? TextOr(IDS_SAVED_ONE_PAGE, "1 page saved to {path}")
                                       : TextOr(IDS_SAVED_PAGES, "{count} pages saved to {path}");
    // The count goes in before the path, so a folder that has "{count}" in its name is printed
    // unchanged.
    line = platform::ReplaceAll(line, "{count}", std::to_string(pagesSaved));
    return platform::ReplaceAll(line, "{path}", where);
}

// The notice is recognised by its opening words, so its wording must change together with these
// checks; an unknown notice gives an empty string.
std::string OcrNoticeText(const std::string& notice) {
    const std::string noData = "no OCR language data for ";
    if (notice.rfind("the OCR module", 0) == 0 || notice.rfind("the OCR engine", 0) == 0)
        return TextOr(IDS_OCR_NO_ENGINE, "The document was saved without searchable text: text "
                                         "recognition (Tesseract) is not installed.");
    if (notice.rfind(noData, 0) != 0)
        return {};
    // "no OCR language data for zzz (Debian package tesseract-ocr-zzz), ...[; the text is
    // recognised with eng]": the codes before each " (".
    const std::string list = notice.substr(noData.size(), notice.find(';') - noData.size());
    // Without a ';' the length computed above still reaches past the end, so the list is the whole
    // rest of the notice.
    std::string codes, packages;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(", ", at);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(at, end - at);
        const std::string code = item.substr(0, item.find(" ("));
        // An item that yields no language code is left out of both lists. Codes are joined with ",
        // " for reading, packages with a space.
        if (!output::SplitOcrLanguages(code).empty()) {
            codes += (codes.empty() ? "" : ", ") + code;
            packages += (packages.empty() ? "" : " ") + output::OcrLanguagePackage(code);
        }
        // Skips the ", " separator; after the last item this lands past the end and stops the
        // loop.
        at = end + 2;
    }
    if (codes.empty())
        return {};
    // This phrase means some languages did work, so the text speaks of missing ones and not of a
    // document without searchable text.
    const bool some = notice.find("; the text is recognised with") != std::string::npos;
    const std::string text =
        some ? TextOr(IDS_OCR_SOME_LANGUAGES_MISSING,
                      "The text was recognised without %1: its text recognition data is not "
                      "installed (package %2).")
             : TextOr(IDS_OCR_NO_LANGUAGE_DATA,
                      "The document was saved without searchable text: the text recognition "
                      "data for %1 is not installed (package %2).");
    return platform::ReplaceAll(platform::ReplaceAll(text, "%1", codes), "%2", packages);
}

} // namespace ostrada::transfer
