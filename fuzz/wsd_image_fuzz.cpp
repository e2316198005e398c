// The WS-Scan helper's image stream (the body of a device's RetrieveImage answer) on arbitrary
// bytes, fed in pieces: every image is refused or decoded into rows that keep to the header's
// size, and each row turns into the agent's layout without reading outside it.
#include <cstdint>
#include <vector>

#include "ImageStream.h"
#include "Layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrada;
    if (size < 1)
        return 0;
    // The first byte picks the size of the pieces the network would cut the body into.
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    sanebridge::SourceFormat format{};
    int lines = 0, rows = 0;
    std::vector<std::uint8_t> out;
    sanebridge::TargetFormat target{};
    wsdscan::ImageStream stream(
        [&](const sanebridge::SourceFormat& f, int n) {
            // Keep the work small: its cost grows with the image, not with the input.
            if (static_cast<std::uint64_t>(f.pixelsPerLine) * n > 1u << 20 ||
                !sanebridge::SourceIsConsistent(f))
                return false;
            format = f;
            lines = n;
            target = {f.kind == sanebridge::FrameKind::Rgb ? 24 : 1, f.pixelsPerLine + 3, 128};
            out.resize(sanebridge::TargetRowBytes(target));
            return true;
        },
        [&](const std::uint8_t* row) {
            if (++rows > lines)
                __builtin_trap();
            sanebridge::ConvertRow(format, row, target, out.data());
            return true;
        });
    for (std::size_t at = 0; at < size; at += piece)
        if (!stream.Feed(data + at, std::min(piece, size - at)))
            return 0;
    if (stream.Finish() && rows != lines)
        __builtin_trap();
    return 0;
}
