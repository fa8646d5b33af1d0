// Filtering a source's EXIF fields for an exported photo and writing the new block.
#include "edit/export/export_metadata.h"

#include <algorithm>
#include <array>
#include <utility>

#include "media/exif_write/jpeg_exif_segment.h"

namespace kestil::edit {

namespace {

using media::Ifd;
using media::ExifDirectory;

// Builds the EXIF segment of an exported JPEG from the source file's block. write_export_exif asks
// export_exif_segment for the bytes, which reads the block, has export_exif_fields filter it, then
// serialises and wraps the result. A stage that fails yields an empty segment, and an empty
// segment means the JPEG is returned as it came. copies_directory and copies_tag decide what
// passes, both for fields present and for those the reader dropped.
constexpr std::uint16_t kImageWidthTag = 256;
constexpr std::uint16_t kImageLengthTag = 257;
constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kXmpTag = 700;
constexpr std::uint16_t kMakerNoteTag = 37500;

// The directories of the primary image, with the writer's name for each; the thumbnail's
// directory is never copied.
constexpr std::array<std::pair<Ifd, ExifDirectory>, 4> kPrimaryImage = {{
    {Ifd::primary, ExifDirectory::primary},
    {Ifd::exif, ExifDirectory::exif},
    {Ifd::gps, ExifDirectory::gps},
    {Ifd::interop, ExifDirectory::interop},
}};

bool copies_directory(Ifd ifd, ExportMetadataMode mode) {
    return !(ifd == Ifd::gps && strips_location(mode));
}

bool copies_tag(Ifd ifd, std::uint16_t tag, ExportMetadataMode mode) {
    if (!copies_directory(ifd, mode)) return false;
    if (ifd == Ifd::primary) {
        // The exported picture is already upright, so a copied orientation would make viewers turn
        // it a second time.
        if (tag == kOrientationTag || tag == kImageWidthTag || tag == kImageLengthTag) return false;
        // XMP packets kept in the 0th IFD (TIFF-based sources) may repeat the GPS position.
        if (tag == kXmpTag && strips_location(mode)) return false;
    }
    // The two pixel sizes are appended by export_exif_fields, so copying the source's would write
    // them twice.
    if (ifd == Ifd::exif)
        return tag != kPixelXDimensionTag && tag != kPixelYDimensionTag && tag != kMakerNoteTag;
    return true;
}

}  // namespace

Result<std::vector<media::ExifField>> export_exif_fields(const media::ExifBlock& block, std::uint32_t width,
                                                         std::uint32_t height, ExportMetadataMode mode) {
    std::vector<media::ExifField> fields;
    for (const auto& [ifd, directory] : kPrimaryImage) {
        if (!copies_directory(ifd, mode)) continue;
        // Checked after copies_directory, so a damaged GPS directory does not fail an export that
        // leaves the location out.
        if (block.unreadable(ifd)) return err("an EXIF directory of the source cannot be read");
        // Only a loss that would show counts: a dropped 37500 in the exif directory is ignored,
        // since copies_tag refuses it anyway.
        for (std::uint16_t tag : block.dropped_tags(ifd))
            if (copies_tag(ifd, tag, mode))
                return err("EXIF tag " + std::to_string(tag) + " of the source cannot be read");
        for (const auto& e : block.entries(ifd)) {
            if (!copies_tag(ifd, e.tag, mode)) continue;
            fields.push_back(media::ExifField{directory, e.tag, static_cast<std::uint16_t>(e.type), e.count, e.bytes});
        }
    }
    // The copied bytes are not converted, so the new fields, and the writer in
    // export_exif_segment, must use the block's own order.
    const auto order = block.big_endian() ? media::ByteOrder::big : media::ByteOrder::little;
    fields.push_back(media::exif_long_field(ExifDirectory::exif, kPixelXDimensionTag, width, order));
    fields.push_back(media::exif_long_field(ExifDirectory::exif, kPixelYDimensionTag, height, order));
    return fields;
}

std::vector<std::uint8_t> export_exif_segment(const std::string& source, std::uint32_t width, std::uint32_t height,
                                              ExportMetadataMode mode) {
    if (mode == ExportMetadataMode::none) return {};
    auto block = media::read_exif_block_from_file(source);
    if (!block) return {};
    auto fields = export_exif_fields(*block, width, height, mode);
    if (!fields) return {};
    auto tiff = media::write_exif_tiff(block->big_endian() ? media::ByteOrder::big : media::ByteOrder::little, *fields);
    if (!tiff) return {};
    auto segment = media::exif_app1_segment(*tiff);
    return segment ? std::move(*segment) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> write_export_exif(std::vector<std::uint8_t> jpeg, const std::string& source,
                                            std::uint32_t width, std::uint32_t height, ExportMetadataMode mode) {
    const auto segment = export_exif_segment(source, width, height, mode);
    if (segment.empty()) return jpeg;
    auto with_exif = media::insert_jpeg_segment(jpeg, segment);
    // `jpeg` was not moved into the call above, so it can still be returned whole.
    if (!with_exif) return jpeg;
    return std::move(*with_exif);
}

}  // namespace kestil::edit
