// The decoding step of a render: a photo file's picture, turned upright, toward a long-side
// hint. This is the one place the render reaches the picture decoders.
//
// Roads, first match: a JPEG by its first bytes (decoded at the DCT scale that reaches the
// hint, never above full size; its error is final); a "tga" or "psd" name (decoded, then
// shrunk to the hint); any other content the decoders recognise (full size); and when they
// fail, the media renderer's JPEG of the file at most min(hint, 4096) long (no orientation
// step on that road). The first three apply the file's EXIF orientation.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/imaging/image_error.h"
#include "media/imaging/resize.h"
#include "media/imaging/rgb_image.h"

namespace kestil::edit {

// No hint: decode at full size.
inline constexpr std::uint32_t kFullSizeHint = 4294967295u;

// The fallback road's size limit.
inline constexpr std::uint32_t kFallbackMaxSide = 4096;

imaging::ImageResult<imaging::RgbImage> decode_for_render(std::string_view path, std::uint32_t hint);

// What decoding `path` toward `hint` holds, read from the file's header alone.
struct DecodeCost {
    imaging::Size decoded;  // the picture handed on (upright sides are not told apart)
    // The file's bytes and the decoded picture (a JPEG at the DCT scale the hint asks for, three
    // bytes a pixel; other pictures at full size, four while a decoder converts), with the
    // upright copy beside it when the file's orientation turns it (assumed for pictures other
    // than JPEG, whose orientation is not read here).
    std::uint64_t peak = 0;
};

// Without a readable header: the fallback road's largest picture.
DecodeCost decode_cost(std::string_view path, std::uint32_t hint);

}  // namespace kestil::edit
