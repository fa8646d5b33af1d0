// Sharpen and glow blends. The vector forms round as the scalar one does: the value is
// clamped to 0..255 first (a NaN becomes 0), then its integer part is raised by one when
// the fraction is at least a half; clamping before rounding gives the same byte.
#include "media/kernels/unsharp_glow.h"

#include <algorithm>

#include "media/kernels/byte_round.h"
#include "media/kernels/parallel_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestil::media {
namespace {

// Blends a picture in place with its blurred copy, either pushing pixels away from the blur or
// lifting them towards white by it. The public row functions pick the formula at compile time, and
// blend cuts the bytes into units and spreads them over the pool. blend_unit then chooses the
// instruction set for a unit, and the vector loops leave their remainder to blend_scalar. Every
// form must compute in the same order as blend_byte, or the rounded bytes could depend on the path
// and on where a unit ends.
enum class Blend { unsharp, glow };

template <Blend kind>
inline std::uint8_t blend_byte(std::uint8_t v, std::uint8_t b, float f) {
    const float fv = static_cast<float>(v);
    if constexpr (kind == Blend::unsharp) {
        // The subtraction is done on signed integers, so a pixel darker than its blur gives a
        // negative difference. With v = 120, b = 100 and f = 0.5 the result is 120 + 10 = 130.
        const float diff = static_cast<float>(static_cast<int>(v) - static_cast<int>(b));
        const float scaled = diff * f;
        return round_to_byte(scaled + fv);
    } else {
        const float room = static_cast<float>(255 - static_cast<int>(v));
        // b stays on the 0..255 scale, so f has to bring it down to a fraction: v = 155, b = 128
        // and f = 1/256 give light 0.5 and lifted 50, hence 205.
        const float light = static_cast<float>(b) * f;
        const float lifted = room * light;
        return round_to_byte(lifted + fv);
    }
}

template <Blend kind>
void blend_scalar(std::uint8_t* p, const std::uint8_t* b, std::size_t n, float f) {
    for (std::size_t i = 0; i < n; ++i) p[i] = blend_byte<kind>(p[i], b[i], f);
}

#if defined(__x86_64__)
inline __m128i round_sse2(__m128 t) {
    // max returns its second operand for a NaN, so the zero has to stay second.
    t = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(t);
    const __m128 fraction = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    // up is an all-ones mask, that is -1, where the fraction is at least a half; subtracting it
    // adds one. So 130.5 gives 130 - (-1) = 131.
    return _mm_sub_epi32(whole, up);
}

template <Blend kind>
void blend_sse2(std::uint8_t* p, const std::uint8_t* b, std::size_t n, float f) {
    const __m128 vf = _mm_set1_ps(f);
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int pv, bv;
        // Copying exactly four bytes works at any alignment and stays inside the unit.
        __builtin_memcpy(&pv, p + i, 4);
        __builtin_memcpy(&bv, b + i, 4);
        // Interleaving with zeros twice widens four bytes to four 32-bit integers.
        const __m128i pw = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pv), zero), zero);
        const __m128i bw = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bv), zero), zero);
        const __m128 v = _mm_cvtepi32_ps(pw);
        __m128 t;
        if constexpr (kind == Blend::unsharp) {
            t = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(pw, bw)), vf), v);
        } else {
            t = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(full, v), _mm_mul_ps(_mm_cvtepi32_ps(bw), vf)), v);
        }
        const __m128i r = round_sse2(t);
        // The values are already in 0..255, so neither pack saturates; the four results end up in
        // the low 32 bits.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r, r), zero);
        const int out = _mm_cvtsi128_si32(bytes);
        __builtin_memcpy(p + i, &out, 4);
    }
    // Finishes the last zero to three bytes with the scalar formula.
    blend_scalar<kind>(p + i, b + i, n - i, f);
}

__attribute__((target("avx2"))) inline __m256i round_avx2(__m256 t) {
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i whole = _mm256_cvttps_epi32(t);
    const __m256 fraction = _mm256_sub_ps(t, _mm256_cvtepi32_ps(whole));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    return _mm256_sub_epi32(whole, up);
}

template <Blend kind>
__attribute__((target("avx2"))) inline __m256i blend8_avx2(__m256i pw, __m256i bw, __m256 vf) {
    const __m256 v = _mm256_cvtepi32_ps(pw);
    __m256 t;
    if constexpr (kind == Blend::unsharp) {
        t = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(pw, bw)), vf), v);
    } else {
        const __m256 room = _mm256_sub_ps(_mm256_set1_ps(255.0f), v);
        t = _mm256_add_ps(_mm256_mul_ps(room, _mm256_mul_ps(_mm256_cvtepi32_ps(bw), vf)), v);
    }
    return round_avx2(t);
}

template <Blend kind>
__attribute__((target("avx2"))) void blend_avx2(std::uint8_t* p, const std::uint8_t* b, std::size_t n, float f) {
    const __m256 vf = _mm256_set1_ps(f);
    // Undoes the interleaving of the packs below, which work on each 128-bit half separately:
    // groups of four bytes come out as r0 r1 r2 r3 low, then r0 r1 r2 r3 high.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i r[4];
        for (int g = 0; g < 4; ++g) {
            // Eight bytes are loaded per group, so the four groups read exactly the 32 bytes that
            // the loop condition allows.
            const __m256i pw = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i + 8 * g)));
            const __m256i bw = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i + 8 * g)));
            r[g] = blend8_avx2<kind>(pw, bw, vf);
        }
        const __m256i words = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_permutevar8x32_epi32(words, order));
    }
    // Up to 31 bytes remain here; a unit shorter than 32 bytes is done entirely by this call.
    blend_scalar<kind>(p + i, b + i, n - i, f);
}
#endif

template <Blend kind>
void blend_unit(std::uint8_t* p, const std::uint8_t* b, std::size_t n, float f, Isa isa) {
    // The processor is not checked here: the caller must pass a set it supports. Outside x86-64,
    // every value takes the scalar form.
    switch (isa) {
#if defined(__x86_64__)
        case Isa::avx2: blend_avx2<kind>(p, b, n, f); return;
        case Isa::sse2: blend_sse2<kind>(p, b, n, f); return;
#endif
        default: blend_scalar<kind>(p, b, n, f); return;
    }
}

template <Blend kind>
void blend(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> blurred, float f, Isa isa) {
    // If the lengths differ, pixel bytes beyond the shorter buffer stay as they were.
    const std::size_t n = std::min(pixels.size(), blurred.size());
    // Rounds up so that a partial last unit is included; with n = 0 there are no units and nothing
    // runs.
    const std::size_t units = (n + kBlendUnitBytes - 1) / kBlendUnitBytes;
    parallel_chunks(units, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t u = begin; u < end; ++u) {
            const std::size_t from = u * kBlendUnitBytes;
            // Shortens the last unit to what is left of n. Units never overlap, so blending in
            // place from several threads is free of shared bytes.
            const std::size_t len = std::min(kBlendUnitBytes, n - from);
            blend_unit<kind>(pixels.data() + from, blurred.data() + from, len, f, isa);
        }
    });
}

}  // namespace

// The single-byte forms share blend_byte with the row functions, so they give a reference value
// for any one byte.
std::uint8_t unsharp_byte(std::uint8_t v, std::uint8_t b, float amount) { return blend_byte<Blend::unsharp>(v, b, amount); }
std::uint8_t glow_byte(std::uint8_t v, std::uint8_t b, float k) { return blend_byte<Blend::glow>(v, b, k); }

void unsharp_rows(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> blurred, float amount, Isa isa) {
    blend<Blend::unsharp>(pixels, blurred, amount, isa);
}

void glow_blend_rows(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> blurred, float k, Isa isa) {
    blend<Blend::glow>(pixels, blurred, k, isa);
}

}  // namespace kestil::media
