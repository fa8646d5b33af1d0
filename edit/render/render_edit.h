// The render of a photo with its edit: decoding and geometry, then the tone tables and
// colour matrix, then the focus effect. The user's quarter-turn rotation is not part of it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "edit/model/edit.h"
#include "media/imaging/image_error.h"
#include "media/imaging/resize.h"
#include "media/imaging/rgb_image.h"

namespace kestil::edit {

// An RgbImage whose long side is at most `target` (0: no limit), or the error of the
// decoding and geometry step unchanged.
imaging::ImageResult<imaging::RgbImage> render_edit(std::string_view path, const Edit& edit, std::uint32_t target);

// True when every step of the render of `edit` can take the picture a row at a time: turned
// upright, cropped, shrunk to the target and toned, with none of the steps that read around a
// pixel or across the picture (spot repairs, straightening, sharpening, glow, focus).
bool renders_by_rows(const Edit& edit);

// What the render of `path` with `edit` toward `target` holds at its peak, read from the file's
// header: the decoding (decode_cost), then each step's new picture beside the one it reads
// (the crop or straightened window, the shrunk picture with the shrink's intermediate, one
// blurred copy for each of sharpen, glow and focus), whichever is most; and the size of the
// rendered picture.
struct RenderCost {
    std::uint64_t peak = 0;
    imaging::Size rendered;
};
RenderCost render_cost(std::string_view path, const Edit& edit, std::uint32_t target);

// Tone, then focus, on a picture that has been through the geometry: the per-candidate
// half of a render (the effect previews run it once per candidate on one base picture).
void apply_tone_and_focus(imaging::RgbImage& image, const Edit& edit, double effect_scale);

// The tone pass split over the data-parallel pool in whole pixels; the same bytes as
// apply_tone on the whole buffer.
void apply_tone_parallel(const Edit& edit, std::span<std::uint8_t> pixels);

}  // namespace kestil::edit
