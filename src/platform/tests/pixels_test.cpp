#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pixels.h"

namespace {

using ostrada::platform::SwapRedBlue;

// Rows of every length around the widths the fast path takes, at every alignment: each
// pixel's first and third bytes change places, the guard bytes around the row stay. A row
// that ends its memory (no guard after it) shows a write past its end to the address
// sanitizer.
TEST(SwapRedBlue, EveryPixelOfEveryLengthAndNothingElse) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t pixels = 0; pixels <= 70; ++pixels) {
            for (std::size_t after : {0, 5}) {
                std::vector<std::uint8_t> bytes(offset + pixels * 3 + after);
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
                const std::vector<std::uint8_t> before = bytes;
                SwapRedBlue(bytes.data() + offset, pixels);
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    std::size_t from = i;
                    if (i >= offset && i < offset + pixels * 3) {
                        const std::size_t k = (i - offset) % 3;
                        from = k == 0 ? i + 2 : k == 2 ? i - 2 : i;
                    }
                    ASSERT_EQ(bytes[i], before[from])
                        << "byte " << i << " of " << pixels << " pixels at offset " << offset;
                }
                SwapRedBlue(bytes.data() + offset, pixels);
                EXPECT_EQ(bytes, before) << pixels << " pixels twice";
            }
        }
    }
}

} // namespace
