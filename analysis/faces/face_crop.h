// Face crops for the people views: a square around a face's box, cut from a 1024-pixel upright preview
// of the photo and shrunk to at most 256 pixels, as JPEG; and the key under which such a crop is cached,
// which changes with the file's size or modification time and with any bit of the box.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/faces/face_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::faces {

inline constexpr std::uint32_t kCropPreviewLongSide = 1024;
inline constexpr float kCropMargin = 1.35f;

// A face box as stored: fractions of the upright photo's width and height.
struct FaceBox {
    float x = 0, y = 0, w = 0, h = 0;
};

struct CropRect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

// 1 when a is 0, else the smaller of a and b.
std::uint32_t min_nonzero_limit(std::uint32_t a, std::uint32_t b);

// The square: the box's larger side times 1.35 (never more than the preview's shorter side), centred on
// the box and pushed inward as a whole where it would cross the preview's edge.
CropRect face_crop_rect(std::uint32_t preview_width, std::uint32_t preview_height, const FaceBox& box);

// "crop1|<folder path>|<file name>|<size>|<mtime_ns>|<x>|<y>|<w>|<h>", the box fields as the 8 lower-case
// hexadecimal digits of their single-precision bit patterns.
std::string face_crop_source_key(std::string_view folder_path, std::string_view file_name, std::int64_t size,
                                 std::int64_t mtime_ns, const FaceBox& box);

// The crop of a decoded preview as a thumbnail JPEG (at most 256 a side, quality 80, 4:2:0).
FaceResult<std::vector<std::uint8_t>> face_crop_from_picture(const imaging::RgbImage& preview, const FaceBox& box);

// The same from an encoded preview.
FaceResult<std::vector<std::uint8_t>> face_crop_from_preview(std::span<const std::uint8_t> preview, const FaceBox& box);

// The photo's preview rendered by the thumbnail code (background read permit), then the crop.
FaceResult<std::vector<std::uint8_t>> face_crop_jpeg(const std::string& photo_path, const FaceBox& box);

}  // namespace kestil::faces
