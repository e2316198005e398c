// Private to src/platform: the one write loop on a descriptor, for the open-file service and the
// services that hold a descriptor of their own (files written whole, trace lines).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrada::platform::detail {

// Writes all `size` bytes to `fd`, at its position or, when `offset` is given, at *offset
// (leaving the position alone); short writes and interrupted calls are continued. false on a
// write error.
bool WriteAllToFd(int fd, const void* data, std::size_t size, const std::uint64_t* offset);

} // namespace ostrada::platform::detail
