// The simulator's scenario parser on arbitrary bytes; every accepted scenario also names its
// sheet images and draws a small page of its pattern.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Pattern.h"
#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    simlld::Scenario sc;
    std::string error;
    if (!simlld::ParseScenario(text, sc, error))
        return 0;
    (void)simlld::ImagePathForSheet(sc.imagePath, sc.pages);
    if (sc.pattern == simlld::Pattern::Image)
        return 0; // no files are read here
    const int width = sc.pixelsPerLine > 0 && sc.pixelsPerLine < 64 ? sc.pixelsPerLine : 37;
    simlld::PageRenderer page(sc.pattern, sc.pages, width, 20, nullptr);
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<std::uint8_t> line(page.RawBytes(mode));
        for (int y = -1; y <= 20; ++y)
            page.RenderLine(y, mode, line.data());
    }
    return 0;
}
