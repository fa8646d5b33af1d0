// The record that drives the page's live preview while an edit is worked on: the tone
// curve of each channel sampled at 33 points, the colour matrix, and the strengths of
// the page's unsharp mask and glow layer. Crop, straightening, spots, focus and trim
// play no part in it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "edit/model/edit.h"
#include "edit/tone/color_matrix.h"

namespace kestil::edit {

using CurveSamples = std::array<std::array<double, 33>, 3>;  // red, green, blue

struct PreviewFilter {
    CurveSamples tables{};          // entry i: the curve at i/32, to 4 decimal places
    std::optional<Matrix3> matrix;  // the renderer's colour matrix
    double sharpen = 0;             // 2 × the edit's sharpen
    double glow = 0;                // 0.7 × the edit's glow

    bool operator==(const PreviewFilter&) const = default;
};

CurveSamples tone_curve_samples(const Edit& edit);

// None when the edit has no tone adjustment and neither sharpen nor glow above 0.
std::optional<PreviewFilter> build_edit_filter(const Edit& edit);

// {"tables":[[…],[…],[…]],"matrix":[…] or null,"sharpen":…,"glow":…}, or null.
void write_preview_filter(JsonWriter& out, const std::optional<PreviewFilter>& filter);
std::string preview_filter_json(const std::optional<PreviewFilter>& filter);

}  // namespace kestil::edit
