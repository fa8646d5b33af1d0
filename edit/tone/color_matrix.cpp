// Effect and saturation matrices; sums are taken in the order the formulas give them.
#include "edit/tone/color_matrix.h"

#include <cmath>
#include <string_view>

#include "edit/tone/luma.h"

namespace kestil::edit {

namespace {

Matrix3 rows_all(const Rgb& row) { return {row[0], row[1], row[2], row[0], row[1], row[2], row[0], row[1], row[2]}; }

// Every output channel is the input's luma times c[k] / h, so a pixel keeps its luma while taking
// the tint's hue, before any clamping.
Matrix3 tint(const Edit& e) {
    const Rgb c = e.effect_color.value_or(Rgb{1.0, 0.82, 0.6});
    const double y = (0.587 * c[1] + 0.299 * c[0]) + 0.114 * c[2];
    // The floor keeps the division finite for black; tints with luma at or below 0.05 come out
    // darker than the input.
    const double h = y > 0.05 ? y : 0.05;
    Matrix3 m{};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) m[k * 3 + j] = (c[k] / h) * kLuma[j];
    return m;
}

Matrix3 filtered_bw(const Edit& e) {
    const Rgb f = e.effect_color.value_or(Rgb{1.0, 0.55, 0.0});
    // Each weight keeps at least a fifth of its luma share for filter values in 0..1, so the sum
    // cannot reach zero.
    const Rgb w{0.299 * (0.8 * f[0] + 0.2), 0.587 * (0.8 * f[1] + 0.2), 0.114 * (0.8 * f[2] + 0.2)};
    const double sum = (w[1] + w[0]) + w[2];
    // Dividing by the sum keeps white white: the default filter gives about 0.429, 0.539, 0.033.
    return rows_all({w[0] / sum, w[1] / sum, w[2] / sum});
}

// Rows sum to 1, so greys stay put. Saturation -1 gives pure luma rows; +1 gives a red row of
// 1.701, -0.587, -0.114.
Matrix3 saturation_matrix(double saturation) {
    const double s = saturation + 1;
    const double b = 1 - s;
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i * 3 + j] = i == j ? s + b * kLuma[i] : b * kLuma[j];
    return m;
}

Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 3 + j] = (a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j]) + a[i * 3 + 2] * b[2 * 3 + j];
    return m;
}

bool finite(const Matrix3& m) {
    for (double v : m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

std::optional<Matrix3> effect_matrix(const Edit& e) {
    if (!e.effect) return std::nullopt;
    const std::string_view name = *e.effect;
    if (name == "bw") return rows_all(kLuma);
    // The first two rows sum above 1, so bright pixels clip at 255 when rounded.
    if (name == "sepia") return Matrix3{0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131};
    if (name == "warm") return Matrix3{1.08, 0, 0, 0, 1, 0, 0, 0, 0.85};
    if (name == "tint") return tint(e);
    if (name == "filtered_bw") return filtered_bw(e);
    return std::nullopt;
}

std::optional<Matrix3> color_matrix(const Edit& e) {
    std::optional<Matrix3> m = effect_matrix(e);
    if (e.saturation != 0) {
        const Matrix3 s = saturation_matrix(e.saturation);
        // The right factor acts on the pixel first, so swapping the arguments would change results
        // for effects such as warm.
        m = m ? product(*m, s) : s;
    }
    if (m && !finite(*m)) return std::nullopt;
    return m;
}

}  // namespace kestil::edit
