// The preview filter: the same curve and matrix as the renderer, sampled for the page.
#include "edit/preview/preview_filter.h"

#include <cmath>
#include <limits>

#include "edit/tone/tone_curve.h"

namespace kestil::edit {

namespace {

double four_decimals(double v) { return std::round(v * 10000) / 10000; }

// A strength from an edit that skipped normalisation can overflow; the page gets the
// largest number instead of a null where it expects one.
double finite_strength(double v) {
    constexpr double kMax = std::numeric_limits<double>::max();
    if (std::isnan(v)) return 0;
    return v > kMax ? kMax : v < -kMax ? -kMax : v;
}

}  // namespace

CurveSamples tone_curve_samples(const Edit& edit) {
    const ToneCurve curve(edit);
    CurveSamples out{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 33; ++i) out[k][i] = four_decimals(curve(static_cast<Channel>(k), i * 0.03125));
    return out;
}

std::optional<PreviewFilter> build_edit_filter(const Edit& edit) {
    if (!has_tone_adjustments(edit) && !(edit.sharpen > 0) && !(edit.glow > 0)) return std::nullopt;
    PreviewFilter f;
    f.tables = tone_curve_samples(edit);
    f.matrix = color_matrix(edit);
    f.sharpen = finite_strength(2.0 * edit.sharpen);
    f.glow = finite_strength(0.7 * edit.glow);
    return f;
}

void write_preview_filter(JsonWriter& w, const std::optional<PreviewFilter>& filter) {
    if (!filter) {
        w.null();
        return;
    }
    w.begin_object().key("tables").begin_array();
    for (const auto& table : filter->tables) {
        w.begin_array();
        for (double v : table) w.f64(v);
        w.end_array();
    }
    w.end_array().key("matrix");
    if (filter->matrix) {
        w.begin_array();
        for (double v : *filter->matrix) w.f64(v);
        w.end_array();
    } else {
        w.null();
    }
    w.field("sharpen", filter->sharpen).field("glow", filter->glow).end_object();
}

std::string preview_filter_json(const std::optional<PreviewFilter>& filter) {
    JsonWriter w;
    write_preview_filter(w, filter);
    return w.take();
}

}  // namespace kestil::edit
