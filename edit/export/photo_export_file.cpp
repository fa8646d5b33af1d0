// Turning, encoding, tagging and writing one rendered photo of an export.
#include "edit/export/photo_export_file.h"

#include <array>

#include "edit/export/export_metadata.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"

namespace kestil::edit {

std::uint16_t rotation_orientation(std::uint16_t rotate) {
    static constexpr std::array<std::uint16_t, 4> kByQuarterTurn = {1, 6, 3, 8};
    return kByQuarterTurn[(rotate / 90u) % 4u];
}

int export_jpeg_quality(std::int32_t quality) {
    if (quality < 2) return 1;
    if (quality >= 100) return 100;
    return quality;
}

Status write_photo_export(const ExportStaging& target, const std::string& source, imaging::RgbImage rendered,
                          std::uint16_t rotate, std::int32_t quality, ExportMetadataMode mode) {
    const imaging::RgbImage upright = imaging::apply_exif_orientation(std::move(rendered), rotation_orientation(rotate));
    auto jpeg = imaging::encode_jpeg(upright, export_jpeg_quality(quality));
    if (!jpeg) return err(jpeg.error().text());
    const auto bytes = write_export_exif(std::move(*jpeg), source, upright.width, upright.height, mode);
    return write_export_file(target, source, bytes);
}

}  // namespace kestil::edit
