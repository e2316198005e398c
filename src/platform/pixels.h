// Pixel work that depends on the processor's instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrada::platform {

// Exchanges the first and the third byte of each of `pixels` 3-byte pixels at `px` (red, green,
// blue becomes blue, green, red and back). Touches no byte beyond them.
void SwapRedBlue(std::uint8_t* px, std::size_t pixels);

} // namespace ostrada::platform
