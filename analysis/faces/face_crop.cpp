// Crop geometry in 32-bit floats, rounding halves away from zero; float-to-unsigned conversions
// saturate (negative and NaN give 0).
#include "analysis/faces/face_crop.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/imaging/decode_image.h"
#include "media/imaging/render_media.h"
#include "media/imaging/thumbnail_jpeg.h"

namespace kestil::faces {
namespace {

// Places a square around a stored face box, cuts it out of a preview and encodes it as a
// thumbnail; a separate function builds the cache key. face_crop_jpeg renders the preview,
// face_crop_from_preview decodes it and face_crop_from_picture cuts it, each handing on to the
// next. The box is in fractions, so it fits a preview of whatever size. face_crop_rect keeps the
// rectangle inside the picture, which the row copy relies on.
std::uint32_t saturating_u32(float v) {
    if (!(v > 0.0f)) return 0;
    // 4294967296 is 2^32; casting a float that large to 32 bits is undefined, so it is caught
    // before the cast.
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// Uses the exact bits instead of a decimal form, so no rounding can make two different boxes look
// alike: 0.5 gives 3f000000.
std::string bits_hex(float v) {
    char out[9];
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(v)));
    return out;
}

// The edge of the square along one axis: centred on the box, then kept within 0..extent - side.
std::uint32_t square_edge(float start, float length, std::uint32_t extent, std::uint32_t side) {
    const auto fe = static_cast<float>(extent);
    // For x = 0.4, w = 0.1, extent 1024 and side 138 the centre is 460.8, less 69 gives 391.8,
    // rounded to 392.
    const float centred = std::round((start + 0.5f * length) * fe - 0.5f * static_cast<float>(side));
    // Needs side <= extent, or the unsigned subtraction wraps; face_crop_rect limits the side to
    // the shorter edge. With x = 0.95 in the same example, 955 is pulled back to 886.
    const float clamped = std::clamp(centred, 0.0f, static_cast<float>(extent - side));
    return std::min(saturating_u32(clamped), extent);
}

}  // namespace

// The 1 keeps a box whose side rounds to 0, or is negative or NaN, from giving an empty square.
std::uint32_t min_nonzero_limit(std::uint32_t a, std::uint32_t b) { return a == 0 ? 1 : std::min(a, b); }

CropRect face_crop_rect(std::uint32_t wp, std::uint32_t hp, const FaceBox& box) {
    // fmax returns the other operand when one is NaN, so a single bad side does not spoil the
    // size. Both picture sides must be non-zero, which face_crop_from_picture checks first.
    const float larger = std::fmax(box.w * static_cast<float>(wp), box.h * static_cast<float>(hp));
    const std::uint32_t side = min_nonzero_limit(saturating_u32(std::round(larger * kCropMargin)), std::min(wp, hp));
    CropRect r;
    r.left = square_edge(box.x, box.w, wp, side);
    r.top = square_edge(box.y, box.h, hp, side);
    // Equals side unless float rounding on a very large picture moved the edge; then the rectangle
    // shrinks instead of leaving the picture.
    r.width = std::min(wp - r.left, side);
    r.height = std::min(hp - r.top, side);
    return r;
}

// The text is the crop's identity in the cache: another order, separator or number format gives
// every crop a new key.
std::string face_crop_source_key(std::string_view folder_path, std::string_view file_name, std::int64_t size,
                                 std::int64_t mtime_ns, const FaceBox& box) {
    std::string key = "crop1|";
    key.append(folder_path).append("|").append(file_name).append("|");
    key.append(std::to_string(size)).append("|").append(std::to_string(mtime_ns));
    for (float v : {box.x, box.y, box.w, box.h}) key.append("|").append(bits_hex(v));
    return key;
}

FaceResult<std::vector<std::uint8_t>> face_crop_from_picture(const imaging::RgbImage& preview, const FaceBox& box) {
    // The product is taken in 64 bits so that it cannot wrap for ordinary picture sizes. The copy
    // below reads rows without further checks and depends on this one.
    if (preview.width == 0 || preview.height == 0 ||
        preview.pixels.size() < std::uint64_t{preview.width} * preview.height * 3)
        return face_err(FaceError::other("the preview picture is empty"));
    const CropRect r = face_crop_rect(preview.width, preview.height, box);
    imaging::RgbImage square;
    square.width = r.width;
    square.height = r.height;
    square.pixels.resize(std::uint64_t{r.width} * r.height * 3);
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // Starts r.left pixels into row r.top + y; the source advances by the preview's width, the
        // target by the square's.
        const std::uint8_t* src = preview.pixels.data() + ((std::uint64_t{r.top} + y) * preview.width + r.left) * 3;
        std::memcpy(square.pixels.data() + std::uint64_t{y} * r.width * 3, src, std::uint64_t{r.width} * 3);
    }
    auto thumb = imaging::make_thumbnail_jpeg(std::move(square), 1);
    if (!thumb) return face_err(FaceError::from_image_error(thumb.error()));
    return std::move(thumb->jpeg);
}

FaceResult<std::vector<std::uint8_t>> face_crop_from_preview(std::span<const std::uint8_t> preview, const FaceBox& box) {
    auto picture = imaging::decode_by_content(preview);
    if (!picture) return face_err(FaceError::from_image_error(picture.error()));
    return face_crop_from_picture(*picture, box);
}

FaceResult<std::vector<std::uint8_t>> face_crop_jpeg(const std::string& photo_path, const FaceBox& box) {
    auto preview = imaging::render_media_jpeg(photo_path, kCropPreviewLongSide, media::ReadClass::background);
    if (!preview) return face_err(FaceError::from_image_error(preview.error()));
    return face_crop_from_preview(*preview, box);
}

}  // namespace kestil::faces
