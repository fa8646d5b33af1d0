// Running-sum box passes. The starting sum of a line is counted in one sweep of the line
// however wide the box (the repeated edges are multiplied, not added one by one), so the
// cost per value does not grow with the radius.
#include "media/kernels/box_rows.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestil::media {
namespace {

inline std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// One pass over a line of n values read at in[i * step], written to out[i * step].
void box_line(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, std::size_t step, std::uint32_t r) {
    const std::int64_t last = n - 1;
    const std::int64_t rr = r;
    std::uint32_t sum = r * in[0];
    const std::int64_t direct = std::min(rr, last);
    for (std::int64_t k = 0; k <= direct; ++k) sum += in[k * step];
    if (rr > last) sum += static_cast<std::uint32_t>(rr - last) * in[last * step];
    const std::uint32_t divisor = 2 * r + 1;
    for (std::int64_t x = 0; x < n; ++x) {
        out[x * step] = static_cast<std::uint8_t>((sum + r) / divisor);
        sum += in[clamp_index(x + rr + 1, last) * step];
        sum -= in[clamp_index(x - rr, last) * step];
    }
}

// Column strip [column, column + lanes) of a picture of `height` rows `stride` bytes apart,
// three passes, the scalar way: a line per lane.
void strip_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride, std::int64_t height,
                  std::size_t lanes, const std::array<std::uint32_t, 3>& radii, std::vector<std::uint8_t>& a,
                  std::vector<std::uint8_t>& b) {
    a.resize(static_cast<std::size_t>(height) * lanes);
    b.resize(a.size());
    for (std::int64_t y = 0; y < height; ++y) std::copy_n(src + y * stride, lanes, a.data() + y * lanes);
    for (std::size_t j = 0; j < lanes; ++j) {
        box_line(a.data() + j, b.data() + j, height, lanes, radii[0]);
        box_line(b.data() + j, a.data() + j, height, lanes, radii[1]);
        box_line(a.data() + j, b.data() + j, height, lanes, radii[2]);
    }
    for (std::int64_t y = 0; y < height; ++y) std::copy_n(b.data() + y * lanes, lanes, dst + y * stride);
}

#if defined(__x86_64__)
// (n + r) / d for eight 32-bit lanes below 2^31: a single-precision estimate, which is at
// most one away, corrected with the exact remainder.
__attribute__((target("avx2"))) inline __m256i divide(__m256i n, __m256i d, __m256 inv_d) {
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), inv_d));
    __m256i rem = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d));
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem);
    q = _mm256_add_epi32(q, negative);  // -1 where the estimate was one too high
    rem = _mm256_add_epi32(rem, _mm256_and_si256(negative, d));
    const __m256i too_low = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(d, _mm256_set1_epi32(1)));
    return _mm256_sub_epi32(q, too_low);
}

__attribute__((target("avx2"))) inline __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// One pass over a full strip of 32 lanes: in and out are height x 32 bytes.
__attribute__((target("avx2"))) void pass32_avx2(const std::uint8_t* in, std::uint8_t* out, std::int64_t height,
                                                 std::uint32_t r) {
    const std::int64_t last = height - 1;
    const std::int64_t rr = r;
    const __m256i d = _mm256_set1_epi32(static_cast<int>(2 * r + 1));
    const __m256 inv_d = _mm256_set1_ps(1.0f / static_cast<float>(2 * r + 1));
    const __m256i vr = _mm256_set1_epi32(static_cast<int>(r));
    __m256i s[4];
    for (int g = 0; g < 4; ++g) s[g] = _mm256_mullo_epi32(vr, widen(in + 8 * g));
    const std::int64_t direct = std::min(rr, last);
    for (std::int64_t k = 0; k <= direct; ++k)
        for (int g = 0; g < 4; ++g) s[g] = _mm256_add_epi32(s[g], widen(in + k * 32 + 8 * g));
    if (rr > last) {
        const __m256i times = _mm256_set1_epi32(static_cast<int>(rr - last));
        for (int g = 0; g < 4; ++g) s[g] = _mm256_add_epi32(s[g], _mm256_mullo_epi32(times, widen(in + last * 32 + 8 * g)));
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (std::int64_t y = 0; y < height; ++y) {
        __m256i q[4];
        for (int g = 0; g < 4; ++g) q[g] = divide(_mm256_add_epi32(s[g], vr), d, inv_d);
        const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * 32), _mm256_permutevar8x32_epi32(words, order));
        const std::uint8_t* enter = in + clamp_index(y + rr + 1, last) * 32;
        const std::uint8_t* leave = in + clamp_index(y - rr, last) * 32;
        for (int g = 0; g < 4; ++g) s[g] = _mm256_sub_epi32(_mm256_add_epi32(s[g], widen(enter + 8 * g)), widen(leave + 8 * g));
    }
}

__attribute__((target("avx2"))) void strip_avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride,
                                                std::int64_t height, const std::array<std::uint32_t, 3>& radii,
                                                std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    a.resize(static_cast<std::size_t>(height) * 32);
    b.resize(a.size());
    for (std::int64_t y = 0; y < height; ++y)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.data() + y * 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + y * stride)));
    pass32_avx2(a.data(), b.data(), height, radii[0]);
    pass32_avx2(b.data(), a.data(), height, radii[1]);
    pass32_avx2(a.data(), b.data(), height, radii[2]);
    for (std::int64_t y = 0; y < height; ++y)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + y * stride),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.data() + y * 32)));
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
            for (int c = 0; c < 3; ++c) box_line(work.data() + c, tmp.data() + c, row_width, 3, r);
            work.swap(tmp);
        }
        std::copy_n(work.data(), stride, dst.data() + y * stride);
    }
}

std::size_t box_strip_count(std::uint32_t row_width) {
    return (std::size_t{row_width} * 3 + kBoxStripBytes - 1) / kBoxStripBytes;
}

void box_blur_columns(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                      std::uint32_t height, std::size_t strip_begin, std::size_t strip_end,
                      const std::array<std::uint32_t, 3>& radii, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    std::vector<std::uint8_t> a, b;
    for (std::size_t s = strip_begin; s < strip_end; ++s) {
        const std::size_t column = s * kBoxStripBytes;
        const std::size_t lanes = std::min(kBoxStripBytes, stride - column);
#if defined(__x86_64__)
        if (isa == Isa::avx2 && lanes == kBoxStripBytes) {
            strip_avx2(src.data() + column, dst.data() + column, stride, height, radii, a, b);
            continue;
        }
#endif
        (void)isa;
        strip_scalar(src.data() + column, dst.data() + column, stride, height, lanes, radii, a, b);
    }
}

}  // namespace kestil::media
