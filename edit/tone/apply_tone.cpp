// The tone pass over a pixel buffer, fast and literal.
#include "edit/tone/apply_tone.h"

#include "edit/tone/pixel_round.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestil::edit {

namespace {

#if defined(__SSE2__)
// Two channel values to bytes in the low two 32-bit lanes, as round_to_byte would: clamped
// to 0..255 first (max returns its second operand for a NaN, so a NaN gives 0; clamping
// before rounding gives the same byte), then the integer part plus one when the fraction
// is at least a half (v − trunc(v) is exact below 256).
inline __m128i round_pair(__m128d v) {
    v = _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(255));
    const __m128i whole = _mm_cvttpd_epi32(v);
    const __m128d fraction = _mm_sub_pd(v, _mm_cvtepi32_pd(whole));
    // Each 64-bit mask lane is all ones where the value rounds up; take one 32-bit half of each.
    const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5))), _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_sub_epi32(whole, up);
}
#else
inline std::uint8_t to_byte(double v) {
    v = v > 0 ? v : 0;
    v = v < 255 ? v : 255;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - whole >= 0.5));
}
#endif

}  // namespace

TonePass::TonePass(const ToneLuts& luts, const std::optional<Matrix3>& matrix) : luts_(luts) {
    if (!matrix) return;
    has_matrix_ = true;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 3; ++k) terms_[c][v][k] = (*matrix)[k * 3 + c] * static_cast<double>(luts_[c * 256 + v]);
}

std::optional<TonePass> TonePass::prepare(const Edit& edit) {
    if (!has_tone_adjustments(edit)) return std::nullopt;
    const ToneLuts luts = build_tone_luts(edit);
    return TonePass(luts, color_matrix(edit));
}

void TonePass::apply(std::span<std::uint8_t> pixels) const {
    const std::size_t n = pixels.size() / 3;
    std::uint8_t* p = pixels.data();
    if (!has_matrix_) {
        const std::uint8_t* red = luts_.data();
        const std::uint8_t* green = red + 256;
        const std::uint8_t* blue = red + 512;
        for (std::size_t i = 0; i < n; ++i, p += 3) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
        return;
    }
    apply_matrix(p, n);
}

void TonePass::apply_matrix(std::uint8_t* p, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i, p += 3) {
        const double* red = terms_[0][p[0]].data();
        const double* green = terms_[1][p[1]].data();
        const double* blue = terms_[2][p[2]].data();
#if defined(__SSE2__)
        // Lanes: output red and green, then output blue and the padding.
        const __m128d first = _mm_add_pd(_mm_add_pd(_mm_load_pd(red), _mm_load_pd(green)), _mm_load_pd(blue));
        const __m128d second =
            _mm_add_pd(_mm_add_pd(_mm_load_pd(red + 2), _mm_load_pd(green + 2)), _mm_load_pd(blue + 2));
        const __m128i lanes = _mm_unpacklo_epi64(round_pair(first), round_pair(second));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes, lanes), lanes);
        const auto out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        p[0] = static_cast<std::uint8_t>(out);
        p[1] = static_cast<std::uint8_t>(out >> 8);
        p[2] = static_cast<std::uint8_t>(out >> 16);
#else
        for (int k = 0; k < 3; ++k) p[k] = to_byte((red[k] + green[k]) + blue[k]);
#endif
    }
}

void apply_tone(const Edit& edit, std::span<std::uint8_t> pixels) {
    if (auto pass = TonePass::prepare(edit)) pass->apply(pixels);
}

void apply_tone_reference(const Edit& edit, std::span<std::uint8_t> pixels) {
    if (!has_tone_adjustments(edit)) return;
    const ToneLuts t = build_tone_luts(edit);
    const std::optional<Matrix3> m = color_matrix(edit);
    const std::size_t n = pixels.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = pixels.data() + i * 3;
        const double r = t[p[0]], g = t[256 + p[1]], b = t[512 + p[2]];
        if (!m) {
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(b);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const double* row = m->data() + k * 3;
            p[k] = round_to_byte((row[0] * r + row[1] * g) + row[2] * b);
        }
    }
}

}  // namespace kestil::edit
