// Random bytes from the kernel, for what must not be guessed (tokens, paths a peer is given).
#pragma once

#include <cstddef>

namespace ostrada::platform {

// Fills `buffer` with `size` bytes from the kernel's random source (getrandom). False when the
// kernel gives none (the buffer's contents are then unspecified): callers refuse to go on rather
// than use a guessable value.
bool RandomBytes(void* buffer, std::size_t size);

} // namespace ostrada::platform
