// Paths travel through buffers of 260 UTF-16 units: at most 259 units and the terminator. A
// path that does not fit is refused whole, never cut (a cut path names another file).
#pragma once

#include <cstddef>

namespace ostrada {

inline constexpr std::size_t kMaxPathUnits = 259;

} // namespace ostrada
