/*
 * Reads the leading text recognition options and closes the gap they leave in argv, so that later
 * code sees only the launch's own arguments.
 */
#include "app/AgentOptions.h"

#include <string_view>

#include "output/ocr/OcrLanguages.h"

namespace ostrada::app {

AgentOptions TakeAgentOptions(int* argc, char** argv) {
    AgentOptions options;
    int taken = 0;
    for (int i = 1; i < *argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--ocr=")) {
            const std::string languages(arg.substr(6));
            if (output::SplitOcrLanguages(languages).empty()) {
                // The last --ocr wins, so a bad list also cancels a good one before it.
                options.ocrLanguages.clear();
                options.problems.push_back(
                    "--ocr: \"" + languages +
                    "\" is not a list of Tesseract language codes (such as eng or eng+deu); "
                    "the job runs without text recognition");
            } else {
                options.ocrLanguages = languages;
            }
        } else if (arg == "--ocr-turn=no" || arg == "--ocr-turn=yes") {
            options.ocrTurnPages = arg == "--ocr-turn=yes";
        } else {
            break;
        }
        // A rejected language list counts too and is removed.
        ++taken;
    }
    if (taken > 0) {
        // With argc 5 and two taken, entries 3 to 5 move to 1 to 3 and argc becomes 3.
        for (int i = 1 + taken; i <= *argc; ++i) // argv[argc] is the terminating null
            argv[i - taken] = argv[i];
        *argc -= taken;
    }
    return options;
}

} // namespace ostrada::app
