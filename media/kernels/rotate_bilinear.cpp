// Bilinear rotation, one output row per unit of work.
#include "media/kernels/rotate_bilinear.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "media/kernels/byte_round.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::media {
namespace {

// A negative coordinate (or a NaN) becomes 0, then the coordinate is limited to `last`.
inline double limit(double v, double last) {
    // The comparison is false for a NaN, which therefore takes the 0 branch; written as v < 0 ? 0
    // : v it would let the NaN through to the integer conversion.
    v = v > 0 ? v : 0;
    return v < last ? v : last;
}

// Here out points at the output of pixel x0, not at the start of a full-width row. That lets the
// AVX2 row hand over a single group or its tail.
void rotate_row(std::uint8_t* out, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                const Rotation& rot, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    const std::size_t stride = std::size_t{width} * 3;
    const double last_x = static_cast<double>(width) - 1;
    const double last_y = static_cast<double>(height) - 1;
    // Rotation works on pixel centres, hence the + 0.5 here and the - 0.5 after mapping back. With
    // cos 1, sin 0 and zoom 1, pixel 7 maps to coordinate 7.
    const double dy = (y + 0.5) - rot.cy;
    for (std::uint32_t x = x0; x < x1; ++x, out += 3) {
        const double dx = (x + 0.5) - rot.cx;
        // Dividing by zoom draws samples towards the centre: with cx = 10, cos 1, sin 0 and zoom
        // 2, x = 13 gives dx = 3.5 and sx = 10 + 1.75 - 0.5 = 11.25.
        const double sx = limit(rot.cx + (rot.cos * dx + rot.sin * dy) / rot.zoom - 0.5, last_x);
        const double sy = limit(rot.cy + (rot.cos * dy - rot.sin * dx) / rot.zoom - 0.5, last_y);
        // Both lie in 0..size - 1 now, so truncation is the floor.
        const auto ix0 = static_cast<std::uint32_t>(sx);
        const auto iy0 = static_cast<std::uint32_t>(sy);
        // In the last column the right neighbour is the pixel itself, which keeps the read inside
        // the row. Its weight fx is 0 there, because sx was limited to width - 1.
        const std::uint32_t ix1 = ix0 + 1 < width ? ix0 + 1 : width - 1;
        const std::uint32_t iy1 = iy0 + 1 < height ? iy0 + 1 : height - 1;
        const double fx = sx - ix0, fy = sy - iy0;
        const std::uint8_t* p00 = src + iy0 * stride + std::size_t{ix0} * 3;
        const std::uint8_t* p10 = src + iy0 * stride + std::size_t{ix1} * 3;
        const std::uint8_t* p01 = src + iy1 * stride + std::size_t{ix0} * 3;
        const std::uint8_t* p11 = src + iy1 * stride + std::size_t{ix1} * 3;
        for (int c = 0; c < 3; ++c) {
            // Mixes across the columns first, then down the rows: neighbours 100 and 200 with fx =
            // 0.25 give 125. The AVX2 row repeats this grouping; regrouping one of them could
            // change the last bit of a sum and with it a rounded byte.
            const double bottom = p11[c] * fx + p01[c] * (1 - fx);
            const double top = p10[c] * fx + p00[c] * (1 - fx);
            out[c] = round_to_byte(bottom * fy + top * (1 - fy));
        }
    }
}

#if defined(__x86_64__)
// Pixels x0..x1 of row y, four at a time. Each group reads its 16 source pixels with gathers
// of four bytes, so a group whose last corner lies at the very end of the buffer goes to
// the scalar row instead. Offsets are 32-bit: the caller keeps this path to pictures below
// 2 GiB.
__attribute__((target("avx2"))) void rotate_row_avx2(std::uint8_t* out, const std::uint8_t* src, std::size_t src_bytes,
                                                     std::uint32_t width, std::uint32_t height, const Rotation& rot,
                                                     std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    const __m256d cx = _mm256_set1_pd(rot.cx), cy = _mm256_set1_pd(rot.cy);
    const __m256d cs = _mm256_set1_pd(rot.cos), sn = _mm256_set1_pd(rot.sin), zoom = _mm256_set1_pd(rot.zoom);
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d full = _mm256_set1_pd(255.0);
    const __m256d last_x = _mm256_set1_pd(static_cast<double>(width) - 1);
    const __m256d last_y = _mm256_set1_pd(static_cast<double>(height) - 1);
    const __m256d dy = _mm256_set1_pd((y + 0.5) - rot.cy);
    const __m256d sin_dy = _mm256_mul_pd(sn, dy), cos_dy = _mm256_mul_pd(cs, dy);
    const __m128i max_x = _mm_set1_epi32(static_cast<int>(width - 1)), max_y = _mm_set1_epi32(static_cast<int>(height - 1));
    const __m128i stride = _mm_set1_epi32(static_cast<int>(width * 3)), three = _mm_set1_epi32(3);
    const __m128i ones = _mm_set1_epi32(1), byte = _mm_set1_epi32(0xFF);
    // A gather at offset o reads bytes o to o + 3, so this is the highest offset that stays inside
    // the picture. The subtraction needs at least 4 bytes, which rotate_bilinear_window checks
    // before choosing this path.
    const __m128i last_gather = _mm_set1_epi32(static_cast<int>(src_bytes - 4));
    // Drops the fourth byte of each 32-bit pixel, leaving 12 packed RGB bytes at the front; an
    // index of -1 writes a zero.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int* base = reinterpret_cast<const int*>(src);
    std::uint32_t x = x0;
    for (; x + 4 <= x1; x += 4, out += 12) {
        const __m256d xd = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), _mm_setr_epi32(0, 1, 2, 3)));
        const __m256d dx = _mm256_sub_pd(_mm256_add_pd(xd, half), cx);
        __m256d sx = _mm256_sub_pd(_mm256_add_pd(cx, _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(cs, dx), sin_dy), zoom)), half);
        __m256d sy = _mm256_sub_pd(_mm256_add_pd(cy, _mm256_div_pd(_mm256_sub_pd(cos_dy, _mm256_mul_pd(sn, dx)), zoom)), half);
        // max returns its second operand for a NaN: a coordinate that is not a number becomes 0.
        sx = _mm256_min_pd(_mm256_max_pd(sx, zero), last_x);
        sy = _mm256_min_pd(_mm256_max_pd(sy, zero), last_y);
        // The coordinates are already limited to the picture, so truncation is the floor and the
        // values fit 32 bits.
        const __m128i ix0 = _mm256_cvttpd_epi32(sx), iy0 = _mm256_cvttpd_epi32(sy);
        const __m256d fx = _mm256_sub_pd(sx, _mm256_cvtepi32_pd(ix0)), fy = _mm256_sub_pd(sy, _mm256_cvtepi32_pd(iy0));
        const __m128i ix1 = _mm_min_epi32(_mm_add_epi32(ix0, ones), max_x);
        const __m128i iy1 = _mm_min_epi32(_mm_add_epi32(iy0, ones), max_y);
        const __m128i row0 = _mm_mullo_epi32(iy0, stride), row1 = _mm_mullo_epi32(iy1, stride);
        const __m128i col0 = _mm_mullo_epi32(ix0, three), col1 = _mm_mullo_epi32(ix1, three);
        const __m128i o11 = _mm_add_epi32(row1, col1);
        // o11 is the largest of the four corner offsets, so testing it covers the others. In a 10
        // x 10 picture of 300 bytes the limit is 296, and the last pixel, at 297, sends its group
        // to the scalar row.
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(o11, last_gather)) != 0) {
            rotate_row(out, src, width, height, rot, y, x, x + 4);
            // The loop header still advances x and out past the four pixels just written.
            continue;
        }
        // Each gathered word holds the three channels in its low bytes and one byte beyond the
        // pixel on top, which is never used.
        const __m128i g00 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, col0), 1);
        const __m128i g10 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, col1), 1);
        const __m128i g01 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, col0), 1);
        const __m128i g11 = _mm_i32gather_epi32(base, o11, 1);
        const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
        __m128i word = _mm_setzero_si128();
        for (int c = 0; c < 3; ++c) {
            const __m128i shift = _mm_cvtsi32_si128(8 * c);
            const auto channel = [shift, byte](__m128i g) __attribute__((target("avx2"))) {
                // Moves channel c down to the low byte and masks off the rest before converting to
                // double.
                return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(g, shift), byte));
            };
            const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(channel(g11), fx), _mm256_mul_pd(channel(g01), gx));
            const __m256d top = _mm256_add_pd(_mm256_mul_pd(channel(g10), fx), _mm256_mul_pd(channel(g00), gx));
            __m256d v = _mm256_add_pd(_mm256_mul_pd(bottom, fy), _mm256_mul_pd(top, gy));
            // The clamp must precede the conversion, so that whole plus the rounding step stays in
            // 0..255 and cannot carry into the next channel of word.
            v = _mm256_min_pd(_mm256_max_pd(v, zero), full);
            const __m128i whole = _mm256_cvttpd_epi32(v);
            // Rounds halves up: 127.5 has whole 127 and fraction 0.5, so 1 is added and the result
            // is 128.
            const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, _mm256_cvtepi32_pd(whole)), half, _CMP_GE_OQ), one);
            word = _mm_or_si128(word, _mm_sll_epi32(_mm_add_epi32(whole, _mm256_cvttpd_epi32(up)), shift));
        }
        const __m128i bytes = _mm_shuffle_epi8(word, pack);
        // The 12 bytes go out as 8 and then 4. A 16-byte store would reach 4 bytes past the group,
        // at the end of a row into one that another chunk may be writing.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const int tail = _mm_extract_epi32(bytes, 2);
        std::memcpy(out + 8, &tail, 4);
    }
    // Does the up to three pixels left over; x and out already stand at the first of them.
    rotate_row(out, src, width, height, rot, y, x, x1);
}
#endif

}  // namespace

void rotate_bilinear_window(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                            std::uint32_t height, const Rotation& rotation, PixelRect window, Isa isa) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    // An empty picture has to stop here, since width - 1 and height - 1 are used as the last valid
    // indexes.
    if (width == 0 || height == 0 || src.size() < bytes) return;
    // Rejecting empty or reversed windows also keeps the unsigned width() and height() below from
    // wrapping.
    if (window.x1 > width || window.y1 > height || window.x0 >= window.x1 || window.y0 >= window.y1) return;
    const std::size_t out_stride = std::size_t{window.width()} * 3;
    if (out.size() < out_stride * window.height()) return;
#if defined(__x86_64__)
    // The gathers take signed 32-bit byte offsets, so pictures of INT_MAX bytes or more use the
    // scalar row. So does Isa::sse2, which has no form of its own here.
    const bool vector = isa == Isa::avx2 && bytes < std::size_t{std::numeric_limits<int>::max()} && bytes >= 4;
#else
    const bool vector = false;
    (void)isa;
#endif
    // Chunks hold about 16 KiB of output: a window 100 pixels wide has rows of 300 bytes, so 54
    // rows make a chunk. Chunks write separate rows and only read src.
    parallel_chunks(window.height(), rows_per_chunk(out_stride, 16 * 1024), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            // r counts from the top of the window and places the output row, while the rotation
            // needs y in picture coordinates.
            const auto y = window.y0 + static_cast<std::uint32_t>(r);
            std::uint8_t* row = out.data() + r * out_stride;
#if defined(__x86_64__)
            if (vector) {
                rotate_row_avx2(row, src.data(), bytes, width, height, rotation, y, window.x0, window.x1);
                continue;
            }
#endif
            rotate_row(row, src.data(), width, height, rotation, y, window.x0, window.x1);
        }
    });
}

void rotate_bilinear_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                          std::uint32_t height, const Rotation& rotation, Isa isa) {
    rotate_bilinear_window(out, src, width, height, rotation, PixelRect{0, 0, width, height}, isa);
}

}  // namespace kestil::media
