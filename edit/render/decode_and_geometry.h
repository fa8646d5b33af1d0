// The front half of a render: decode the photo toward the size the output needs, turn it
// upright, repair red eyes and retouch spots, straighten, crop, shrink to the target, then
// sharpen and glow with blurs scaled to the whole photo's size.
#pragma once

#include <cstdint>
#include <string_view>

#include "edit/model/edit.h"
#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::edit {

struct GeometryResult {
    imaging::RgbImage image;
    // The long side of the whole photo (decoded and straightened, before the crop) in
    // pixels of the output: the blurs scale with it, so a photo looks alike at any size.
    double effect_scale = 0;
};

// The long side to ask the decoder for: ceil(target / m), m the crop's smaller extent
// (1 without a crop) raised to at least 0.01; kFullSizeHint for target 0.
std::uint32_t decode_hint(const Edit& edit, std::uint32_t target);

// target 0: no size limit. Errors are the decoders' and the resampler's, unchanged.
imaging::ImageResult<GeometryResult> decode_and_geometry(std::string_view path, const Edit& edit, std::uint32_t target);

// The steps after decoding, on an upright picture of at least 1 x 1 pixels.
imaging::ImageResult<GeometryResult> apply_geometry(imaging::RgbImage image, const Edit& edit, std::uint32_t target);

}  // namespace kestil::edit
