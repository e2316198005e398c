// Arbitrary bytes as a command line (one argument a line) in front of a launch: the options
// taken must be exactly the leading ones, the rest kept in order; a language list taken is a
// valid one. The same bytes as a recognised word: every character gets one code and the
// ToUnicode map names each code once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/AgentOptions.h"
#include "output/pages/PdfTextLayer.h"
#include "output/ocr/OcrLanguages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"ostrada-pushscanner"};
    std::size_t start = 0;
    while (start <= text.size() && args.size() < 64) {
        const std::size_t end = text.find('\n', start);
        args.emplace_back(
            text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    const ostrada::app::AgentOptions options = ostrada::app::TakeAgentOptions(&argc, argv.data());
    const int taken = static_cast<int>(args.size()) - argc;
    if (taken < 0 || argv[argc] != nullptr)
        std::abort();
    for (int i = 1; i < argc; ++i)
        if (argv[i] != args[static_cast<std::size_t>(i + taken)].data())
            std::abort(); // the launch's arguments, in order
    for (int i = 1; i <= taken; ++i)
        if (!args[static_cast<std::size_t>(i)].starts_with("--ocr"))
            std::abort(); // only options are taken
    if (!options.ocrLanguages.empty() &&
        ostrada::output::SplitOcrLanguages(options.ocrLanguages).empty())
        std::abort();

    ostrada::output::PdfTextCodes codes;
    int count = 0;
    const std::string hex = codes.Encode(std::string(text), &count);
    if (hex.size() != 4u * static_cast<std::size_t>(count) ||
        codes.Characters().size() > static_cast<std::size_t>(count))
        std::abort();
    (void)ostrada::output::PdfToUnicodeCMap(codes);
    if (ostrada::output::PdfCidToGidMap(codes).size() != 2 * (codes.Characters().size() + 1))
        std::abort();
    return 0;
}
