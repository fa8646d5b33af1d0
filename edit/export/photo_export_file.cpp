// Turning, encoding, tagging and writing one rendered photo of an export.
#include "edit/export/photo_export_file.h"

#include <algorithm>
#include <array>

#include "edit/export/export_metadata.h"
#include "edit/render/render_edit.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"

namespace kestil::edit {

// Takes a rendered picture through turning, JPEG encoding and EXIF tagging to the staged write,
// and predicts the memory this needs. The estimate uses the same rotation and quality mappings as
// the export itself, so a change to either mapping reaches both. A rotation of 100 counts as 90
// and 450 wraps round to 90.
std::uint16_t rotation_orientation(std::uint16_t rotate) {
    static constexpr std::array<std::uint16_t, 4> kByQuarterTurn = {1, 6, 3, 8};
    return kByQuarterTurn[(rotate / 90u) % 4u];
}

int export_jpeg_quality(std::int32_t quality) {
    if (quality < 2) return 1;
    if (quality >= 100) return 100;
    return quality;
}

// For 4000 x 3000 pixels, quality 85 gives 6,000,000 bytes and quality 90 gives 9,600,000; tiny
// pictures get at least 65,536. Widening before the multiplication keeps large sizes from
// overflowing 32 bits.
std::uint64_t export_jpeg_bytes_estimate(imaging::Size size, int quality) {
    const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
    const std::uint64_t tenths = quality <= 85 ? 5 : quality <= 95 ? 8 : 15;  // bytes a pixel, in tenths
    return std::max<std::uint64_t>(64 << 10, pixels * tenths / 10);
}

std::uint64_t whole_export_bytes(std::string_view path, const Edit& edit, std::uint32_t max, std::uint16_t rotate,
                                 std::int32_t quality) {
    const RenderCost render = render_cost(path, edit, max);
    const std::uint64_t picture = std::uint64_t{render.rendered.width} * render.rendered.height * 3;
    // The turned copy beside the rendered picture; then TurboJPEG's growing buffer, our copy of
    // it and the copy with the EXIF segment.
    const std::uint64_t turned = rotation_orientation(rotate) == 1 ? 0 : picture;
    const std::uint64_t encoding = picture + 3 * export_jpeg_bytes_estimate(render.rendered, export_jpeg_quality(quality));
    // The stages follow one another, so the largest counts, not the sum. At 4000 x 3000, quality
    // 90 and a quarter turn, turning needs 72,000,000 bytes and encoding 64,800,000.
    return std::max({render.peak, picture + turned, encoding});
}

Status write_photo_export(const ExportStaging& target, const std::string& source, imaging::RgbImage rendered,
                          std::uint16_t rotate, std::int32_t quality, ExportMetadataMode mode) {
    const imaging::RgbImage upright = imaging::apply_exif_orientation(std::move(rendered), rotation_orientation(rotate));
    auto jpeg = imaging::encode_jpeg(upright, export_jpeg_quality(quality));
    if (!jpeg) return err(jpeg.error().text());
    // The sizes passed are those after turning, since a quarter turn swaps width and height.
    const auto bytes = write_export_exif(std::move(*jpeg), source, upright.width, upright.height, mode);
    return write_export_file(target, source, bytes);
}

}  // namespace kestil::edit
