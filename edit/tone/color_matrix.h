// The 3x3 colour matrix of an edit: the named colour effect, combined with the
// saturation change. Row k gives output channel k (red, green, blue) as a weighted sum
// of the input channels; the matrix acts on the tone tables' output.
#pragma once

#include <array>
#include <optional>

#include "edit/model/edit.h"

namespace kestil::edit {

using Matrix3 = std::array<double, 9>;  // row-major

// "bw", "sepia", "warm", "tint" or "filtered_bw", compared byte for byte; any other
// text, or none, gives no matrix.
std::optional<Matrix3> effect_matrix(const Edit& edit);

// The effect matrix times the saturation matrix (saturate first, then the effect); the
// effect matrix alone when saturation is 0; none when neither applies. A matrix with a
// non-finite entry (only edits that skipped normalisation can make one) counts as none.
std::optional<Matrix3> color_matrix(const Edit& edit);

}  // namespace kestil::edit
