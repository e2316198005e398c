#include "platform/pixels.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ostrada::platform {

namespace {

void SwapScalar(std::uint8_t* px, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, px += 3)
        std::swap(px[0], px[2]);
}

#if defined(__x86_64__)
// Sixteen pixels (48 bytes) at a time: four 16-byte loads at 0, 12, 24 and 36 each hold four
// whole pixels, which one byte shuffle exchanges; the shuffle leaves the last four bytes of
// each as they were, so the stores, in order, write the next load's bytes back unchanged before
// that store rewrites them. The last store ends 4 bytes past the block: the loop stops while
// 52 bytes are left.
__attribute__((target("ssse3"))) void SwapSsse3(std::uint8_t* px, std::size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    std::size_t i = 0;
    for (; (pixels - i) * 3 >= 52; i += 16, px += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 24));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 12), _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 24), _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 36), _mm_shuffle_epi8(d, order));
    }
    SwapScalar(px, pixels - i);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

} // namespace

void SwapRedBlue(std::uint8_t* px, std::size_t pixels) {
#if defined(__x86_64__)
    if (kHaveSsse3) {
        SwapSsse3(px, pixels);
        return;
    }
#endif
    SwapScalar(px, pixels);
}

} // namespace ostrada::platform
