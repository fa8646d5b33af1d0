// Running-sum box passes. The starting sum of a line is counted in one sweep of the line
// however wide the box (the repeated edges are multiplied, not added one by one), so the
// cost per value does not grow with the radius.
#include "media/kernels/box_rows.h"

#include <algorithm>
#include <vector>

#include "media/kernels/strips.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "media/kernels/byte_transpose.h"
#endif

namespace kestil::media {
namespace {

// Maps a place outside the line to its nearest end, so the edge value repeats however far the box
// hangs over. The index is signed because x - r is negative near the start.
inline std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// One pass over a line of n values read at in[i * step], written to out[i * step].
void box_line(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, std::size_t step, std::uint32_t r) {
    // The line needs at least one value, since in[0] is read before any loop. The buffers must not
    // overlap: the value at x - r leaves the window after the output at that place has been
    // written.
    const std::int64_t last = n - 1;
    const std::int64_t rr = r;
    // The r places before the line all repeat in[0]; the places from 0 on are added below.
    std::uint32_t sum = r * in[0];
    const std::int64_t direct = std::min(rr, last);
    for (std::int64_t k = 0; k <= direct; ++k) sum += in[k * step];
    // A box reaching past the far end repeats the last value there. With n = 3 and r = 5 the terms
    // number 5 + 3 + 3 = 11, which is 2r + 1.
    if (rr > last) sum += static_cast<std::uint32_t>(rr - last) * in[last * step];
    const std::uint32_t divisor = 2 * r + 1;
    for (std::int64_t x = 0; x < n; ++x) {
        // Adding r first rounds to nearest, and the odd divisor rules out ties. With r = 1 a sum
        // of 5 gives 6 / 3 = 2 and a sum of 4 gives 5 / 3 = 1.
        out[x * step] = static_cast<std::uint8_t>((sum + r) / divisor);
        // Moves the window on to x + 1. Both indexes are clamped, so an edge value enters or
        // leaves as many times as the repeated edge demands.
        sum += in[clamp_index(x + rr + 1, last) * step];
        sum -= in[clamp_index(x - rr, last) * step];
    }
}

// Three passes over `lanes` lines of n values, lane j at buffer[j + i * stride_lanes]:
// a ends holding the result, b is scratch.
void three_passes_scalar(std::uint8_t* a, std::uint8_t* b, std::int64_t n, std::size_t lanes, std::size_t step,
                         const std::array<std::uint32_t, 3>& radii) {
    for (std::size_t j = 0; j < lanes; ++j) {
        box_line(a + j, b + j, n, step, radii[0]);
        box_line(b + j, a + j, n, step, radii[1]);
        box_line(a + j, b + j, n, step, radii[2]);
    }
    // An odd number of passes ends in b, hence the copy. Only `lanes` bytes per position are in
    // use; a narrow strip leaves the rest of each step untouched.
    for (std::int64_t i = 0; i < n; ++i) std::copy_n(b + i * step, lanes, a + i * step);
}

#if defined(__x86_64__)
// (n + r) / d for eight 32-bit lanes below 2^31: a single-precision estimate, which is at
// most one away, corrected with the exact remainder.
__attribute__((target("avx2"))) inline __m256i divide(__m256i n, __m256i d, __m256 inv_d) {
    // A sum can need more than the 24 bits a float holds exactly, and inv_d is itself rounded, so
    // the truncated product may miss on either side.
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), inv_d));
    __m256i rem = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d));
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem);
    q = _mm256_add_epi32(q, negative);  // -1 where the estimate was one too high
    rem = _mm256_add_epi32(rem, _mm256_and_si256(negative, d));
    // There is no signed greater-or-equal compare here, so rem > d - 1 stands in for it. The mask
    // is -1 where true, so subtracting it adds one: n = 21, d = 7 and an estimate of 2 leave 7,
    // which is above 6, and the quotient becomes 3.
    const __m256i too_low = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(d, _mm256_set1_epi32(1)));
    return _mm256_sub_epi32(q, too_low);
}

__attribute__((target("avx2"))) inline __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// One pass over 32 lanes of a line of n values; value i of the lanes is the 32 bytes at
// in + i * step (step a multiple of 32).
__attribute__((target("avx2"))) void pass32(const std::uint8_t* in, std::uint8_t* out, std::int64_t n,
                                            std::size_t step, std::uint32_t r) {
    // The same window arithmetic as box_line, for 32 lines at once; the two must change together
    // or their bytes will differ. Here too in and out must not overlap.
    const std::int64_t last = n - 1;
    const std::int64_t rr = r;
    const __m256i d = _mm256_set1_epi32(static_cast<int>(2 * r + 1));
    const __m256 inv_d = _mm256_set1_ps(1.0f / static_cast<float>(2 * r + 1));
    const __m256i vr = _mm256_set1_epi32(static_cast<int>(r));
    // s[g] holds the 32-bit sums of lanes 8g to 8g + 7.
    __m256i s[4];
    for (int g = 0; g < 4; ++g) s[g] = _mm256_mullo_epi32(vr, widen(in + 8 * g));
    const std::int64_t direct = std::min(rr, last);
    for (std::int64_t k = 0; k <= direct; ++k)
        for (int g = 0; g < 4; ++g) s[g] = _mm256_add_epi32(s[g], widen(in + k * step + 8 * g));
    if (rr > last) {
        const __m256i times = _mm256_set1_epi32(static_cast<int>(rr - last));
        for (int g = 0; g < 4; ++g) s[g] = _mm256_add_epi32(s[g], _mm256_mullo_epi32(times, widen(in + last * step + 8 * g)));
    }
    // The packs work inside each 128-bit half, which leaves the low halves of q[0] to q[3] first
    // and their high halves after them. This order interleaves the two again, so byte j belongs to
    // lane j.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (std::int64_t y = 0; y < n; ++y) {
        __m256i q[4];
        // Each sum plus r must stay below 2^31, because divide treats the lanes as signed. The
        // largest radius plan_blur gives is 2^20, where 255 * (2r + 1) + r is about 536 million.
        for (int g = 0; g < 4; ++g) q[g] = divide(_mm256_add_epi32(s[g], vr), d, inv_d);
        const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * step), _mm256_permutevar8x32_epi32(words, order));
        const std::uint8_t* enter = in + clamp_index(y + rr + 1, last) * step;
        const std::uint8_t* leave = in + clamp_index(y - rr, last) * step;
        for (int g = 0; g < 4; ++g) s[g] = _mm256_sub_epi32(_mm256_add_epi32(s[g], widen(enter + 8 * g)), widen(leave + 8 * g));
    }
}

__attribute__((target("avx2"))) void three_passes32(std::uint8_t* a, std::uint8_t* b, std::int64_t n,
                                                    std::size_t step, const std::array<std::uint32_t, 3>& radii) {
    // The result is left in b and the second pass overwrites a, so callers must read b, unlike
    // after three_passes_scalar.
    pass32(a, b, n, step, radii[0]);
    pass32(b, a, n, step, radii[1]);
    pass32(a, b, n, step, radii[2]);
}

// Rows y0..y0 + 31 of src (bytes [0, bytes) of each) turned into `lanes` of 32 bytes per
// position, and back.
void band_to_lanes(const std::uint8_t* src, std::size_t stride, std::size_t bytes, std::uint8_t* lanes) {
    std::size_t i = 0;
    // Each 16 x 16 block takes 16 bytes of 16 rows. Half 0 fills the first 16 lanes of every
    // position from rows 0 to 15, half 1 the other 16 from rows 16 to 31.
    for (; i + 16 <= bytes; i += 16) {
        for (int half = 0; half < 2; ++half) {
            __m128i in[16], out[16];
            for (int j = 0; j < 16; ++j)
                in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (half * 16 + j) * stride + i));
            transpose16x16(in, out);
            for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + (i + k) * 32 + half * 16), out[k]);
        }
    }
    // The last bytes go singly, because a 16-byte load would run past the end of the row. A row of
    // 7 pixels has 21 bytes: one block, then bytes 16 to 20.
    for (; i < bytes; ++i)
        for (std::size_t j = 0; j < 32; ++j) lanes[i * 32 + j] = src[j * stride + i];
}

void lanes_to_band(const std::uint8_t* lanes, std::size_t bytes, std::uint8_t* dst, std::size_t stride) {
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        for (int half = 0; half < 2; ++half) {
            __m128i in[16], out[16];
            for (int k = 0; k < 16; ++k)
                in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + (i + k) * 32 + half * 16));
            // Transposing is its own inverse, so the same routine turns lanes back into rows.
            transpose16x16(in, out);
            for (int j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (half * 16 + j) * stride + i), out[j]);
        }
    }
    for (; i < bytes; ++i)
        for (std::size_t j = 0; j < 32; ++j) dst[j * stride + i] = lanes[i * 32 + j];
}
#endif

}  // namespace

void box_blur_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                   std::size_t row_begin, std::size_t row_end, const std::array<std::uint32_t, 3>& radii) {
    const std::size_t stride = std::size_t{row_width} * 3;
    std::vector<std::uint8_t> tmp(stride), work(stride);
    for (std::size_t y = row_begin; y < row_end; ++y) {
        std::copy_n(src.data() + y * stride, stride, work.data());
        for (std::uint32_t r : radii) {
            // The three channels together write every byte of tmp, so after the swap work holds
            // the complete result of this pass, ready for the next radius.
            for (int c = 0; c < 3; ++c) box_line(work.data() + c, tmp.data() + c, row_width, 3, r);
            work.swap(tmp);
        }
        std::copy_n(work.data(), stride, dst.data() + y * stride);
    }
}

// Rounds up: 70 rows give (70 + 31) / 32 = 3 bands, of 32, 32 and 6 rows.
std::size_t box_band_count(std::uint32_t height) { return (std::size_t{height} + kBoxLanes - 1) / kBoxLanes; }

void box_blur_row_bands(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                        std::uint32_t height, std::size_t band_begin, std::size_t band_end,
                        const std::array<std::uint32_t, 3>& radii, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    std::vector<std::uint8_t> a, b;
    for (std::size_t band = band_begin; band < band_end; ++band) {
        const std::size_t y0 = band * kBoxLanes;
        const std::size_t y1 = std::min<std::size_t>(height, y0 + kBoxLanes);
#if defined(__x86_64__)
        // Only a full band fills all 32 lanes. A shorter last band goes row by row through
        // box_blur_rows, with the same bytes.
        if (isa == Isa::avx2 && y1 - y0 == kBoxLanes) {
            a.resize(stride * kBoxLanes);
            b.resize(a.size());
            band_to_lanes(src.data() + y0 * stride, stride, stride, a.data());
            // Channel c of the row is every third position, starting at c.
            for (int c = 0; c < 3; ++c) three_passes32(a.data() + c * 32, b.data() + c * 32, row_width, 3 * 32, radii);
            lanes_to_band(b.data(), stride, dst.data() + y0 * stride, stride);
            continue;
        }
#endif
        (void)isa;
        box_blur_rows(src, dst, row_width, y0, y1, radii);
    }
}

std::size_t box_strip_count(std::uint32_t row_width) { return (std::size_t{row_width} * 3 + kStripBytes - 1) / kStripBytes; }

void box_blur_columns(std::span<std::uint8_t> rgb, std::uint32_t row_width, std::uint32_t height,
                      std::size_t strip_begin, std::size_t strip_end, const std::array<std::uint32_t, 3>& radii,
                      Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    std::vector<std::uint8_t> a, b;
    for (std::size_t s = strip_begin; s < strip_end; ++s) {
        const std::size_t column = s * kStripBytes;
        // strip_end must not exceed box_strip_count, or this unsigned subtraction would wrap.
        const std::size_t lanes = std::min(kStripBytes, stride - column);
        // Positions lie kStripBytes apart even in a narrow strip, matching the step passed to both
        // forms below.
        a.resize(std::size_t{height} * kStripBytes);
        b.resize(a.size());
        copy_strip_out(rgb.data(), stride, column, lanes, height, a.data());
#if defined(__x86_64__)
        if (isa == Isa::avx2 && lanes == kStripBytes) {
            // No split by channel is needed, since a step down stays in the same byte column. The
            // loop relies on kStripBytes being a multiple of 32.
            for (std::size_t half = 0; half < kStripBytes; half += 32)
                three_passes32(a.data() + half, b.data() + half, height, kStripBytes, radii);
            copy_strip_in(b.data(), lanes, height, rgb.data(), stride, column);
            continue;
        }
#endif
        (void)isa;
        three_passes_scalar(a.data(), b.data(), height, lanes, kStripBytes, radii);
        copy_strip_in(a.data(), lanes, height, rgb.data(), stride, column);
    }
}

}  // namespace kestil::media
