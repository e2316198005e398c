// Options that come before the launch's own arguments:
//
//   ostrada-pushscanner [--ocr=LANGS] [--ocr-turn=no] -PUSH_PARAM DEVICE DIGITS
//
// --ocr=LANGS asks for a text layer in the job's PDF document, recognised in LANGS
// (Tesseract's language codes joined by '+': eng, eng+deu, chi_sim); --ocr-turn=no keeps pages
// found upside down or sideways as scanned. The push monitor passes a button profile's choice
// this way, and a user can give it by hand.
#pragma once

#include <string>
#include <vector>

namespace ostrada::app {

struct AgentOptions {
    std::string ocrLanguages; // empty: no text layer
    bool ocrTurnPages = true;
    // One line for each option that was not taken (the job runs without it).
    std::vector<std::string> problems;
};

// Takes the leading options out of argv (argc and argv then hold argv[0] and what followed
// them). Only options of the form above are taken; the first other argument ends them.
AgentOptions TakeAgentOptions(int* argc, char** argv);

} // namespace ostrada::app
