// ocr-fixture: writes one fixture page with known text (bench/ocr and by hand).
//   ocr-fixture OUT.png|OUT.jpg LANGUAGE [ROTATE [WIDTH HEIGHT DPI]]
// LANGUAGE is eng, deu, rus or chi_sim; ROTATE turns the content clockwise (0, 90, 180, 270).
// With --text it prints the page's lines instead (the words the page holds, for accuracy).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OcrFixture.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--text") {
        for (const std::string& line : ostrada::test::Fixture(argv[2]).lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc != 3 && argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: ocr-fixture OUT.png|OUT.jpg LANGUAGE [ROTATE [WIDTH HEIGHT "
                             "DPI]]\n       ocr-fixture --text LANGUAGE\n");
        return 2;
    }
    const int rotate = argc >= 4 ? std::atoi(argv[3]) : 0;
    const int width = argc == 7 ? std::atoi(argv[4]) : 2480;
    const int height = argc == 7 ? std::atoi(argv[5]) : 3508;
    const int dpi = argc == 7 ? std::atoi(argv[6]) : 300;
    if (width <= 0 || height <= 0 || dpi <= 0 || rotate % 90 != 0) {
        std::fprintf(stderr, "ocr-fixture: bad size, resolution or rotation\n");
        return 2;
    }
    const bool ok = ostrada::test::RenderFixturePage(
        argv[1], ostrada::test::Fixture(argv[2]), width, height, dpi, (rotate % 360 + 360) % 360);
    ostrada::test::ReleaseFixtureFonts();
    return ok ? 0 : 1;
}
