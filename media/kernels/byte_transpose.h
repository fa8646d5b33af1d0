// Transposing 16 x 16 blocks of bytes in SSE2 registers: the blur turns bands of rows into
// columns of 32-byte lanes and back with it.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>

namespace kestil::media {

// out[i] byte j = in[j] byte i.
inline void transpose16x16(const __m128i in[16], __m128i out[16]) {
    __m128i a[16];  // a[2p], a[2p + 1]: rows 2p and 2p + 1 interleaved, columns 0..7 and 8..15
    for (int p = 0; p < 8; ++p) {
        a[2 * p] = _mm_unpacklo_epi8(in[2 * p], in[2 * p + 1]);
        a[2 * p + 1] = _mm_unpackhi_epi8(in[2 * p], in[2 * p + 1]);
    }
    __m128i b[16];  // b[4q + g]: rows 4q..4q + 3 of columns 4g..4g + 3
    for (int q = 0; q < 4; ++q) {
        b[4 * q + 0] = _mm_unpacklo_epi16(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm_unpackhi_epi16(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm_unpacklo_epi16(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm_unpackhi_epi16(a[4 * q + 1], a[4 * q + 3]);
    }
    __m128i c[16];  // c[8s + h]: rows 8s..8s + 7 of columns 2h and 2h + 1
    for (int s = 0; s < 2; ++s) {
        for (int g = 0; g < 4; ++g) {
            c[8 * s + 2 * g] = _mm_unpacklo_epi32(b[8 * s + g], b[8 * s + 4 + g]);
            c[8 * s + 2 * g + 1] = _mm_unpackhi_epi32(b[8 * s + g], b[8 * s + 4 + g]);
        }
    }
    for (int h = 0; h < 8; ++h) {
        out[2 * h] = _mm_unpacklo_epi64(c[h], c[8 + h]);
        out[2 * h + 1] = _mm_unpackhi_epi64(c[h], c[8 + h]);
    }
}

}  // namespace kestil::media
#endif
