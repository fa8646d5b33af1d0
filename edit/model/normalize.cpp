// Edit normalisation. Differences and comparisons are made on the clamped values, in
// double precision, with no tolerance.
#include "edit/model/normalize.h"

#include <algorithm>
#include <cmath>

namespace kestil::edit {

// The finite check must come first. Infinity yields the fallback, not the nearer bound, and NaN
// would pass through max and min unchanged because its comparisons are false. The fallback is
// returned as given, without being limited.
double clamp_or(double v, double lo, double hi, double fallback) {
    if (!std::isfinite(v)) return fallback;
    // Adding 0.0 turns -0 into +0, so a zero is always written as "0.0".
    return std::min(std::max(v, lo), hi) + 0.0;
}

namespace {

double unit(double v) { return clamp_or(v, 0, 1, 0); }

template <std::size_t N>
std::array<double, N> units(std::array<double, N> a) {
    for (double& v : a) v = unit(v);
    return a;
}

// Whole hundredths of a degree, halves away from zero.
double straighten_angle(double v) { return std::round(clamp_or(v, -15, 15, 0) * 100) / 100 + 0.0; }

// The corners are clamped before they are judged. {-0.5, 0, 1.5, 1} becomes {0, 0, 1, 1}, the
// whole picture, and is removed. {0.995, 0, 1.4, 1} shrinks to a width of 0.005 and is removed
// too, as is a crop with its corners reversed.
void normalize_crop(std::optional<Crop>& crop) {
    if (!crop) return;
    const Crop c = units(*crop);
    const bool has_extent = c[2] - c[0] >= 0.01 && c[3] - c[1] >= 0.01;
    const bool whole = c == Crop{0, 0, 1, 1};
    if (has_extent && !whole) crop = c;
    else crop.reset();
}

void normalize_contrast(std::optional<Levels>& contrast) {
    if (!contrast) return;
    const Levels l = units(*contrast);
    // {0.5, 0.52} is too narrow and {0, 1} changes nothing, so both are removed.
    if (l[1] - l[0] >= 0.05 && l != Levels{0, 1}) contrast = l;
    else contrast.reset();
}

void normalize_gains(std::optional<Rgb>& color) {
    if (!color) return;
    Rgb g = *color;
    // The fallback is 1, the neutral gain: {3, 1, NaN} becomes {2, 1, 1}.
    for (double& v : g) v = clamp_or(v, 0.5, 2, 1);
    if (g != Rgb{1, 1, 1}) color = g;
    else color.reset();
}

// The trim's numbers are kept as they came; only its validity is judged.
void normalize_trim(std::optional<TrimRange>& trim) {
    if (!trim) return;
    const double start = (*trim)[0], end = (*trim)[1];
    // There is no upper limit here: {2, 60} stays and {2, 2.04} is removed.
    const bool valid = std::isfinite(start) && start >= 0 && std::isfinite(end) && end - start >= 0.05;
    if (!valid) trim.reset();
}

void normalize_focus(Focus& f) {
    f.x = unit(f.x);
    f.y = unit(f.y);
    f.amount = unit(f.amount);
    // The size never falls below 0.02: NaN and 0 both give 0.02, and 3 gives 1.
    f.size = std::max(clamp_or(f.size, 0, 1, 0.02), 0.02);
    if (f.color) f.color = units(*f.color);
}

template <std::size_t N, class Keep>
void normalize_list(std::vector<std::array<double, N>>& list, Keep keep) {
    std::vector<std::array<double, N>> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
        // `keep` sees the clamped entry, so a negative extent has become 0 by then and fails the
        // test. Order is preserved.
        const auto e = units(entry);
        if (keep(e)) out.push_back(e);
    }
    list = std::move(out);
}

}  // namespace

Edit normalize_edit(Edit e) {
    e.fill = unit(e.fill);
    e.highlights = unit(e.highlights);
    e.shadows = unit(e.shadows);
    e.sharpen = unit(e.sharpen);
    e.glow = unit(e.glow);
    e.temp = clamp_or(e.temp, -1, 1, 0);
    e.saturation = clamp_or(e.saturation, -1, 1, 0);
    e.straighten = straighten_angle(e.straighten);

    normalize_crop(e.crop);
    normalize_contrast(e.contrast);
    normalize_gains(e.color);
    if (e.effect_color) e.effect_color = units(*e.effect_color);
    normalize_trim(e.trim);
    if (e.focus) normalize_focus(*e.focus);

    // Both extents must be positive; one zero is enough to drop the area.
    normalize_list(e.redeye, [](const RedEye& r) { return r[2] > 0 && r[3] > 0; });
    normalize_list(e.retouch, [](const Retouch& r) { return r[4] > 0; });
    return e;
}

}  // namespace kestil::edit
