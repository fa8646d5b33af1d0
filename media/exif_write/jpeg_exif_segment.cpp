// The APP1 segment that carries an exported photo's EXIF block.
#include "media/exif_write/jpeg_exif_segment.h"

namespace kestil::media {

// Builds an EXIF segment as a new byte buffer and splices it into a copy of a JPEG; neither input
// is changed. insert_exif_segment chains the two steps and hands on the first failure, so an
// oversized block is reported before the JPEG is looked at. Past its first two bytes the JPEG is
// copied without being parsed.
Result<std::vector<std::uint8_t>> exif_app1_segment(std::span<const std::uint8_t> tiff) {
    static constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    const std::size_t payload = sizeof kExifHeader + tiff.size();
    // The size is tested by itself as well because the addition above could wrap for a huge span
    // and yield a small sum.
    if (tiff.size() > kMaxExifPayloadBytes || payload > kMaxExifPayloadBytes)
        return err("EXIF block too large for one JPEG segment");
    // The length field counts its own two bytes but not the marker: a 100-byte block gives a
    // payload of 106, a length of 108 (00 6C) and 110 bytes in all.
    const std::size_t length = payload + 2;
    std::vector<std::uint8_t> out;
    out.reserve(payload + 4);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
    out.insert(out.end(), std::begin(kExifHeader), std::end(kExifHeader));
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

Result<std::vector<std::uint8_t>> insert_jpeg_segment(std::span<const std::uint8_t> jpeg,
                                                      std::span<const std::uint8_t> segment) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return err("not a JPEG: no start-of-image marker");
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + segment.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Result<std::vector<std::uint8_t>> insert_exif_segment(std::span<const std::uint8_t> jpeg,
                                                      std::span<const std::uint8_t> tiff) {
    auto segment = exif_app1_segment(tiff);
    if (!segment) return err(std::move(segment).error());
    return insert_jpeg_segment(jpeg, *segment);
}

}  // namespace kestil::media
