// Applies an edit's tone tables and colour matrix, in place, to interleaved 8-bit RGB
// bytes. Only whole pixels are touched: trailing bytes past the last one stay as they
// are; the buffer's length is all that is known of the picture.
//
// apply_tone is the fast path the renderer uses; apply_tone_reference computes each
// pixel literally (tables, then the matrix product with its rounding) and exists to
// check the fast path, which must give the same bytes for every colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "edit/model/edit.h"
#include "edit/tone/color_matrix.h"
#include "edit/tone/tone_curve.h"

namespace kestil::edit {

void apply_tone(const Edit& edit, std::span<std::uint8_t> pixels);
void apply_tone_reference(const Edit& edit, std::span<std::uint8_t> pixels);

// The tables and matrix of one edit made once, for callers that tone many buffers with
// the same edit. Construction costs 768 curve evaluations; apply does no allocation.
class TonePass {
public:
    // None when the edit has no tone adjustment (the pixels would stay as they are).
    static std::optional<TonePass> prepare(const Edit& edit);
    void apply(std::span<std::uint8_t> pixels) const;

private:
    TonePass(const ToneLuts& luts, const std::optional<Matrix3>& matrix);

    void apply_matrix(std::uint8_t* p, std::size_t pixels) const;

    ToneLuts luts_;
    bool has_matrix_ = false;
    // terms_[c][v][k] = M[k][c] × table_c[v] (k = 3 is padding, 0): the matrix folded
    // into the tables, so a pixel costs three lookups of four lanes and two additions,
    // with the products and their sum order exactly those of the literal formula.
    alignas(32) std::array<std::array<std::array<double, 4>, 256>, 3> terms_{};
};

}  // namespace kestil::edit
