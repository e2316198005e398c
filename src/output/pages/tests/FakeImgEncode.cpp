// A stand-in for ImgEncode.so that tells the tests what the agent handed it. Each call appends
// one line to $FAKE_IMGENCODE_LOG: "<bmp path> <bmp permissions, octal> <bmp size> <quality>
// <jpeg path>". $FAKE_IMGENCODE_RESULT: "fail" returns 0 without writing, "partial" writes a
// few bytes to the JPEG path and returns 0; otherwise it copies the bitmap to the JPEG path and
// returns 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" __attribute__((visibility("default"))) int BmpToJpg(const char* bmp, int quality,
                                                               const char* jpeg) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto perms = static_cast<unsigned>(fs::status(bmp, ec).permissions() & fs::perms::mask);
    const auto size = fs::file_size(bmp, ec);
    if (const char* log = std::getenv("FAKE_IMGENCODE_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << bmp << " " << std::oct << perms << std::dec << " " << (ec ? 0 : size) << " "
            << quality << " " << jpeg << "\n";
    }
    const char* result = std::getenv("FAKE_IMGENCODE_RESULT");
    if (result && std::strcmp(result, "fail") == 0)
        return 0;
    if (result && std::strcmp(result, "partial") == 0) {
        std::ofstream(jpeg, std::ios::binary) << "\xFF\xD8 half";
        return 0;
    }
    fs::copy_file(bmp, jpeg, fs::copy_options::overwrite_existing, ec);
    return ec ? 0 : 1;
}
