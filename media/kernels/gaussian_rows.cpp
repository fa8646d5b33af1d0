// Direct Gaussian rows and columns: the formula per byte, and an AVX2 form that takes 32
// bytes at a time in 32-bit lanes (products stay below 2^24, so no lane overflows).
#include "media/kernels/gaussian_rows.h"

#include <algorithm>
#include <vector>

#include "media/kernels/strips.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestil::media {
namespace {

// Convolves RGB bytes with 16.16 fixed-point taps, either along rows from one buffer into another
// or down columns in place. Both entry points work through a caller-given range and choose between
// the AVX2 code and the per-byte formula. The row path uses vectors only where no tap leaves the
// row and gives both ends to the scalar code. The column path copies a strip out before writing,
// so blurred bytes are never read back as input. The vector path also needs at most 64 taps, the
// size of its pointer arrays.
inline std::uint8_t finish(std::uint32_t acc) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(acc >> 16, 255)); }

// For a row of 5 pixels last is 4, so index -2 becomes 0 and index 6 becomes 4.
inline std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// Bytes [from, to) of one row, every tap's pixel clamped into the row.
void row_bytes_scalar(const std::uint8_t* row, std::uint8_t* out, std::int64_t width, std::int64_t from, std::int64_t to,
                      std::span<const std::uint32_t> taps) {
    // The number of taps has to be odd, with the centre at taps[r]: five taps give r = 2 and
    // indexes 0 to 4. An even count would make the loop over k read one tap past the end.
    const std::int64_t r = static_cast<std::int64_t>(taps.size() / 2);
    for (std::int64_t i = from; i < to; ++i) {
        // Byte 7 is channel 1 of pixel 2. Neighbours are found by pixel and the channel is added
        // back, so channels never mix.
        const std::int64_t x = i / 3, c = i % 3;
        // Half of 65536, so the final shift rounds to nearest: two taps of 32768 on 10 and 11 sum
        // to 688128, and (688128 + 32768) >> 16 is 11.
        std::uint32_t acc = 32768;
        for (std::int64_t k = -r; k <= r; ++k) acc += taps[k + r] * row[clamp_index(x + k, width - 1) * 3 + c];
        out[i] = finish(acc);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i pack_bytes(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
    const __m256i limit = _mm256_set1_epi32(255);
    // The cap must come before packing: the second pack reads its 16-bit inputs as signed, so a
    // value of 32768 or more would turn into 0 instead of 255.
    a0 = _mm256_min_epu32(_mm256_srli_epi32(a0, 16), limit);
    a1 = _mm256_min_epu32(_mm256_srli_epi32(a1, 16), limit);
    a2 = _mm256_min_epu32(_mm256_srli_epi32(a2, 16), limit);
    a3 = _mm256_min_epu32(_mm256_srli_epi32(a3, 16), limit);
    const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(a0, a1), _mm256_packus_epi32(a2, a3));
    // The packs work within 128-bit halves and leave the groups of four bytes as a0 a1 a2 a3 (low
    // halves), then a0 a1 a2 a3 (high halves). This permutation puts both halves of a0 first, then
    // those of a1, and so on.
    return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// out[0..32) = finish(32768 + sum_k taps[k] * in_k[0..32)), with in_k the k-th input pointer.
__attribute__((target("avx2"))) inline void convolve32(const std::uint8_t* const* inputs, std::size_t count,
                                                       std::span<const std::uint32_t> taps, std::uint8_t* out) {
    __m256i a0 = _mm256_set1_epi32(32768), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t k = 0; k < count; ++k) {
        const __m256i q = _mm256_set1_epi32(static_cast<int>(taps[k]));
        const std::uint8_t* p = inputs[k];
        // An 8-byte load per accumulator means exactly 32 bytes are read from each input, which
        // the callers' bounds rely on.
        a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(q, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
        a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(q, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)))));
        a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(q, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)))));
        a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(q, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 24)))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pack_bytes(a0, a1, a2, a3));
}

__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* row, std::uint8_t* out, std::int64_t width,
                                              std::span<const std::uint32_t> taps) {
    const std::int64_t r = static_cast<std::int64_t>(taps.size() / 2);
    const std::int64_t bytes = width * 3;
    // Bytes whose taps all fall inside the row: pixels r .. width - r - 1.
    const std::int64_t inner_from = std::min(bytes, 3 * r);
    // The max keeps the inner range empty on narrow rows: width 5 with r = 4 gives inner_from 12
    // and bytes - 3r = 3, so inner_to becomes 12 and the scalar calls do the whole row.
    const std::int64_t inner_to = std::max(inner_from, bytes - 3 * r);
    const std::uint8_t* inputs[64];
    std::int64_t i = inner_from;
    if (taps.size() <= 64) {
        // The furthest tap reads up to byte i + 31 + 3r, which this bound keeps inside the row. A
        // group may start or end in mid-pixel, since the taps step by whole pixels.
        for (; i + 32 <= inner_to; i += 32) {
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(taps.size()); ++k) inputs[k] = row + i + 3 * (k - r);
            convolve32(inputs, taps.size(), taps, out + i);
        }
    }
    row_bytes_scalar(row, out, width, 0, inner_from, taps);
    // Starts where the vector loop stopped, so it covers the leftover inner bytes and the right
    // edge, or everything after the left edge if no group ran.
    row_bytes_scalar(row, out, width, i, bytes, taps);
}

// A full strip, its two halves of 32 lanes one after the other for every row.
__attribute__((target("avx2"))) void strip_avx2(const std::uint8_t* strip, std::int64_t height, std::uint8_t* out,
                                                std::size_t stride, std::span<const std::uint32_t> taps) {
    const std::int64_t r = static_cast<std::int64_t>(taps.size() / 2);
    const std::uint8_t* inputs[64];
    const std::uint8_t* shifted[64];
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t k = -r; k <= r; ++k) {
            // Rows above the top or below the bottom reuse the first or last row of the strip by
            // pointer, so no padding is needed.
            inputs[k + r] = strip + clamp_index(y + k, height - 1) * kStripBytes;
            shifted[k + r] = inputs[k + r] + 32;
        }
        convolve32(inputs, taps.size(), taps, out + y * stride);
        convolve32(shifted, taps.size(), taps, out + y * stride + 32);
    }
}
#endif

}  // namespace

// The two buffers must not overlap, because later bytes of a row still need the unblurred earlier
// ones. Both must hold row_end whole rows; nothing here checks it.
void gaussian_rows_small(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                         std::size_t row_begin, std::size_t row_end, std::span<const std::uint32_t> taps, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    for (std::size_t y = row_begin; y < row_end; ++y) {
        const std::uint8_t* row = src.data() + y * stride;
        std::uint8_t* out = dst.data() + y * stride;
#if defined(__x86_64__)
        if (isa == Isa::avx2 && taps.size() <= 64) {
            row_avx2(row, out, row_width, taps);
            continue;
        }
#endif
        (void)isa;
        row_bytes_scalar(row, out, row_width, 0, static_cast<std::int64_t>(stride), taps);
    }
}

std::size_t gaussian_strip_count(std::uint32_t row_width) {
    // Rounds up so that a partial last strip counts: 100 pixels are 300 bytes, which make 5
    // strips, the last 44 bytes wide.
    return (std::size_t{row_width} * 3 + kGaussianStripBytes - 1) / kGaussianStripBytes;
}

void gaussian_columns_small(std::span<std::uint8_t> rgb, std::uint32_t row_width, std::uint32_t height,
                            std::size_t strip_begin, std::size_t strip_end, std::span<const std::uint32_t> taps, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    const std::int64_t r = static_cast<std::int64_t>(taps.size() / 2);
    const std::int64_t last = static_cast<std::int64_t>(height) - 1;
    // One buffer per call, reused from strip to strip; concurrent calls on different strips
    // therefore share no scratch memory and write separate columns.
    std::vector<std::uint8_t> strip(std::size_t{height} * kGaussianStripBytes);
    for (std::size_t s = strip_begin; s < strip_end; ++s) {
        const std::size_t column = s * kGaussianStripBytes;
        // strip_end may not exceed gaussian_strip_count(row_width), or this unsigned subtraction
        // wraps around.
        const std::size_t lanes = std::min(kGaussianStripBytes, stride - column);
        copy_strip_out(rgb.data(), stride, column, lanes, height, strip.data());
#if defined(__x86_64__)
        // strip_avx2 writes 64 bytes per row, so a narrower last strip would spill into the next
        // row; it takes the scalar loop below.
        if (isa == Isa::avx2 && lanes == kGaussianStripBytes && taps.size() <= 64) {
            strip_avx2(strip.data(), height, rgb.data() + column, stride, taps);
            continue;
        }
#endif
        (void)isa;
        for (std::int64_t y = 0; y <= last; ++y) {
            std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * stride + column;
            for (std::size_t j = 0; j < lanes; ++j) {
                std::uint32_t acc = 32768;
                for (std::int64_t k = -r; k <= r; ++k)
                    acc += taps[k + r] * strip[static_cast<std::size_t>(clamp_index(y + k, last)) * kGaussianStripBytes + j];
                out[j] = finish(acc);
            }
        }
    }
}

}  // namespace kestil::media
