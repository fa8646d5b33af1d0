// Header walks of the image-size probe.
#include "media/metadata/image_size.h"

#include <cstring>

#include "media/metadata/bmff.h"
#include "media/metadata/exif_block.h"

namespace kestil::media {

namespace {

// JPEG segments walked before the size has to have shown up.
constexpr int kMaxJpegSegments = 4096;

// The last gate of every format: the 64-bit parameters let the range be checked before narrowing,
// so an oversized value is refused, not cut down.
std::optional<ImageSize> nonzero(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::nullopt;
    return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// C4, C8 and CC lie in the same range but are not frame headers: they mark Huffman tables, a
// reserved code and arithmetic-coding conditioning.
bool is_sof(std::uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Starts after the two-byte start marker and hops from segment to segment by their lengths until a
// frame header turns up. The cap also counts fill bytes and markers without a length.
std::optional<ImageSize> jpeg_size(const ByteSource& src) {
    std::uint64_t pos = 2;
    for (int n = 0; n < kMaxJpegSegments; ++n) {
        auto ff = src.u8(pos), marker = src.u8(pos + 1);
        if (!ff || !marker || *ff != 0xFF) return std::nullopt;
        // Fill bytes may precede a marker, so the second 0xFF is tried as the new prefix.
        if (*marker == 0xFF) { ++pos; continue; }
        // Once the scan data or the end of the image is reached, no frame header can follow that
        // this walk could use.
        if (*marker == 0xD9 || *marker == 0xDA) return std::nullopt;
        // These markers stand alone with no length field; reading one would take the next marker
        // for a length.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) { pos += 2; continue; }
        auto len = src.u16be(pos + 2);
        if (!len || *len < 2) return std::nullopt;
        if (is_sof(*marker)) {
            // Marker, length and one precision byte come first, so the height is at +5 and the
            // width, stored second, at +7.
            auto h = src.u16be(pos + 5), w = src.u16be(pos + 7);
            if (!h || !w) return std::nullopt;
            return nonzero(*w, *h);
        }
        // The length counts its own two bytes but not the marker: a segment at 20 with length 16
        // ends at 38.
        pos += 2 + *len;
    }
    return std::nullopt;
}

std::optional<ImageSize> png_size(const ByteSource& src) {
    auto type = src.u32be(12);
    // The signature takes 8 bytes and the chunk length 4, so the type of the first chunk is at 12
    // and its data begins at 16.
    if (!type || *type != bmff::fourcc("IHDR")) return std::nullopt;
    auto w = src.u32be(16), h = src.u32be(20);
    if (!w || !h) return std::nullopt;
    return nonzero(*w, *h);
}

std::optional<ImageSize> gif_size(const ByteSource& src) {
    auto w = src.u16le(6), h = src.u16le(8);
    if (!w || !h) return std::nullopt;
    return nonzero(*w, *h);
}

std::optional<ImageSize> bmp_size(const ByteSource& src) {
    auto header = src.u32le(14);
    if (!header) return std::nullopt;
    // The 12-byte header stores unsigned 16-bit sides; other header sizes are read as having
    // signed 32-bit sides.
    if (*header == 12) {
        auto w = src.u16le(18), h = src.u16le(20);
        if (!w || !h) return std::nullopt;
        return nonzero(*w, *h);
    }
    auto w = src.u32le(18), h = src.u32le(22);
    if (!w || !h) return std::nullopt;
    const auto sw = static_cast<std::int32_t>(*w), sh = static_cast<std::int32_t>(*h);
    // A negative height only means rows stored from the top down, so -480 becomes 480. INT32_MIN
    // has no positive counterpart, and negating it would overflow.
    if (sw <= 0 || sh == 0 || sh == INT32_MIN) return std::nullopt;
    return nonzero(static_cast<std::uint64_t>(sw), static_cast<std::uint64_t>(sh < 0 ? -sh : sh));
}

std::optional<ImageSize> webp_size(const ByteSource& src) {
    auto chunk = src.u32be(12);
    if (!chunk) return std::nullopt;
    if (*chunk == bmff::fourcc("VP8X")) {
        auto b = src.bytes(24, 6);
        if (!b) return std::nullopt;
        const auto& v = *b;
        // The sides are stored less one as 24-bit little-endian numbers: bytes 7F 07 00 are 1919,
        // so the width is 1920.
        const std::uint64_t w = 1 + (v[0] | (v[1] << 8) | (v[2] << 16));
        const std::uint64_t h = 1 + (v[3] | (v[4] << 8) | (v[5] << 16));
        return nonzero(w, h);
    }
    if (*chunk == bmff::fourcc("VP8 ")) {
        auto sig = src.bytes(23, 3);
        if (!sig || (*sig)[0] != 0x9D || (*sig)[1] != 0x01 || (*sig)[2] != 0x2A) return std::nullopt;
        auto w = src.u16le(26), h = src.u16le(28);
        if (!w || !h) return std::nullopt;
        // The low 14 bits are the side; the two above them are a scaling hint.
        return nonzero(*w & 0x3FFF, *h & 0x3FFF);
    }
    if (*chunk == bmff::fourcc("VP8L")) {
        auto sig = src.u8(20);
        auto bits = src.u32le(21);
        if (!sig || *sig != 0x2F || !bits) return std::nullopt;
        // Both sides, each less one, are packed into 14 bits apiece, width lowest.
        return nonzero((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    return std::nullopt;
}

std::optional<ImageSize> tiff_size(const ByteSource& src) {
    auto block = parse_tiff_block(src);
    if (!block) return std::nullopt;
    const TiffEntry* w = block->find(Ifd::primary, 256);
    const TiffEntry* h = block->find(Ifd::primary, 257);
    if (!w || !h) return std::nullopt;
    auto wv = w->unsigned_at(0), hv = h->unsigned_at(0);
    if (!wv || !hv) return std::nullopt;
    return nonzero(*wv, *hv);
}

}  // namespace

std::optional<ImageSize> probe_image_size(const ByteSource& src) {
    auto head = src.bytes(0, std::min<std::uint64_t>(12, src.size()));
    if (!head || head->size() < 4) return std::nullopt;
    const auto& h = *head;
    // Signatures that need more than the four bytes checked above are compared only when all 12
    // are there, which keeps memcmp inside the buffer. A format that matches is final: its failure
    // returns empty without trying the next.
    const bool full = h.size() == 12;
    if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpeg_size(src);
    if (full && std::memcmp(h.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return png_size(src);
    if (full && (std::memcmp(h.data(), "GIF87a", 6) == 0 || std::memcmp(h.data(), "GIF89a", 6) == 0))
        return gif_size(src);
    if (h[0] == 'B' && h[1] == 'M') return bmp_size(src);
    if (full && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WEBP", 4) == 0)
        return webp_size(src);
    if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) return tiff_size(src);
    if (bmff::is_heif(src)) {
        auto info = bmff::read_heif_info(src);
        if (info && info->primary_size) return nonzero(info->primary_size->first, info->primary_size->second);
    }
    return std::nullopt;
}

std::optional<ImageSize> probe_image_size(std::span<const std::uint8_t> data) {
    MemorySource src(data);
    return probe_image_size(src);
}

}  // namespace kestil::media
