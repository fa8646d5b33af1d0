// A small bounds-checked EXIF reader: only the Orientation of IFD0 matters here, so the decoders do not
// need a full metadata library on every thumbnail.
#include "media/imaging/exif_orientation.h"

#include <cstring>
#include <optional>

#include "media/imaging/jpeg_markers.h"

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Finds the EXIF block inside a picture file and reads its orientation value.
// read_exif_orientation recognises the container by its first bytes, the matching walker returns a
// view into the caller's buffer, and tiff_orientation parses that view. Nothing is copied, so the
// buffer must outlive the call. Absent or malformed data ends in 1, the upright orientation, and
// not in an error.
std::uint32_t be32(Bytes d, std::size_t o) {
    return (std::uint32_t{d[o]} << 24) | (std::uint32_t{d[o + 1]} << 16) | (std::uint32_t{d[o + 2]} << 8) | d[o + 3];
}
// Like be32, this doesn't check its range: the caller must know that four bytes exist at o.
std::uint32_t le32(Bytes d, std::size_t o) {
    return d[o] | (std::uint32_t{d[o + 1]} << 8) | (std::uint32_t{d[o + 2]} << 16) | (std::uint32_t{d[o + 3]} << 24);
}

// Reads numbers in the byte order the block declares. The read methods don't check bounds, so
// has() must succeed for the range first.
class TiffReader {
public:
    explicit TiffReader(Bytes data) : d_(data), big_(data.size() >= 2 && data[0] == 'M') {}
    bool has(std::size_t offset, std::size_t length) const {
        // Subtracting after the first test avoids offset + length, which could wrap.
        return offset <= d_.size() && d_.size() - offset >= length;
    }
    std::uint16_t u16(std::size_t o) const {
        return big_ ? static_cast<std::uint16_t>((d_[o] << 8) | d_[o + 1])
                    : static_cast<std::uint16_t>(d_[o] | (d_[o + 1] << 8));
    }
    std::uint32_t u32(std::size_t o) const { return big_ ? be32(d_, o) : le32(d_, o); }
    std::uint8_t u8(std::size_t o) const { return d_[o]; }

private:
    Bytes d_;
    bool big_;
};

std::optional<Bytes> png_exif(Bytes d) {
    // Chunks follow the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data and a
    // 4-byte checksum, which makes 12 bytes besides the data.
    std::size_t pos = 8;
    while (pos + 12 <= d.size()) {
        const std::uint32_t length = be32(d, pos);
        // The loop condition guarantees that this subtraction can't go below zero.
        if (length > d.size() - pos - 12) return std::nullopt;
        if (std::memcmp(d.data() + pos + 4, "eXIf", 4) == 0) return d.subspan(pos + 8, length);
        if (std::memcmp(d.data() + pos + 4, "IEND", 4) == 0) return std::nullopt;
        // A first chunk with 13 data bytes moves the position from 8 to 33.
        pos += 12 + length;
    }
    return std::nullopt;
}

std::optional<Bytes> webp_exif(Bytes d) {
    // The chunks start after "RIFF", the size and "WEBP". Here the type comes before the length,
    // which is little-endian.
    std::size_t pos = 12;
    while (pos + 8 <= d.size()) {
        const std::uint32_t length = le32(d, pos + 4);
        if (length > d.size() - pos - 8) return std::nullopt;
        if (std::memcmp(d.data() + pos, "EXIF", 4) == 0) {
            Bytes block = d.subspan(pos + 8, length);
            // Some writers keep the JPEG-style "Exif\0\0" prefix.
            if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
            return block;
        }
        // Odd-sized chunks are followed by a padding byte: 5 data bytes advance by 8 + 5 + 1 = 14.
        pos += 8 + length + (length & 1);
    }
    return std::nullopt;
}

// Photoshop image resource 0x0422 holds the EXIF block.
std::optional<Bytes> psd_exif(Bytes d) {
    // The 26-byte file header and the 4-byte length of the colour mode section must be there.
    if (d.size() < 30) return std::nullopt;
    std::size_t pos = 26;
    const std::uint32_t color_mode_length = be32(d, pos);
    if (color_mode_length > d.size() - pos - 4) return std::nullopt;
    pos += 4 + color_mode_length;
    if (pos + 4 > d.size()) return std::nullopt;
    const std::uint32_t resources_length = be32(d, pos);
    pos += 4;
    if (resources_length > d.size() - pos) return std::nullopt;
    const std::size_t end = pos + resources_length;
    // Seven bytes cover the signature, the id and the length byte of the name.
    while (pos + 7 <= end) {
        if (std::memcmp(d.data() + pos, "8BIM", 4) != 0) return std::nullopt;
        const std::uint16_t id = static_cast<std::uint16_t>((d[pos + 4] << 8) | d[pos + 5]);
        // Counts the length byte itself: an empty name takes 1 byte, padded to 2, and a 3-letter
        // name takes 4.
        std::size_t name_length = d[pos + 6] + 1u;
        name_length += name_length & 1;  // padded to even
        pos += 6 + name_length;
        // The name may have carried the position past the end, so this is tested before the size
        // is read.
        if (pos + 4 > end) return std::nullopt;
        const std::uint32_t size = be32(d, pos);
        pos += 4;
        if (size > end - pos) return std::nullopt;
        if (id == 0x0422) return d.subspan(pos, size);
        pos += size + (size & 1);
    }
    return std::nullopt;
}

bool is_tiff_header(Bytes d) {
    return d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                             (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

}  // namespace

std::uint16_t tiff_orientation(Bytes tiff) {
    if (!is_tiff_header(tiff) || tiff.size() < 8) return 1;
    const TiffReader r(tiff);
    const std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return 1;
    const std::size_t count = r.u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        const std::size_t entry = ifd + 2 + 12 * i;
        if (!r.has(entry, 12)) return 1;
        // 0x112 is the Orientation tag.
        if (r.u16(entry) != 0x112) continue;
        const std::uint16_t type = r.u16(entry + 2);
        const std::uint32_t elements = r.u32(entry + 4);
        if (elements == 0) return 1;
        // The types accepted are BYTE (1), SHORT (3) and LONG (4), with their sizes in bytes;
        // others end the search.
        const std::size_t unit = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        if (unit == 0) return 1;
        // Values of up to four bytes sit in the entry; longer ones at the offset it holds.
        const std::size_t total = unit * std::size_t{elements};
        // One SHORT takes 2 bytes and is read from the entry itself; three take 6, so the field
        // holds an offset instead.
        const std::size_t at = total <= 4 ? entry + 8 : r.u32(entry + 8);
        // Only the first element is read, so only that one has to be in range.
        if (!r.has(at, unit)) return 1;
        const std::uint32_t value = type == 1 ? r.u8(at) : type == 3 ? r.u16(at) : r.u32(at);
        // Values that fit 16 bits are returned as stored, even outside 1..8, so callers must be
        // ready for them.
        return value > 0xFFFF ? 1 : static_cast<std::uint16_t>(value);
    }
    return 1;
}

std::uint16_t read_exif_orientation(Bytes d) {
    std::optional<Bytes> block;
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        block = jpeg_exif_block(d);
    } else if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        block = png_exif(d);
    } else if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
        block = webp_exif(d);
    } else if (d.size() >= 4 && std::memcmp(d.data(), "8BPS", 4) == 0) {
        block = psd_exif(d);
    } else if (is_tiff_header(d)) {
        // A TIFF file is itself the structure the other containers embed, so the whole input is
        // the block.
        block = d;
    }
    return block ? tiff_orientation(*block) : 1;
}

}  // namespace kestil::imaging
