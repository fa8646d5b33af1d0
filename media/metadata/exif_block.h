// Our EXIF block reader: the TIFF-structured EXIF data addressed by IFD and tag number, found
// in a JPEG's APP1 segment, in TIFF-based files, in PNG eXIf and WebP EXIF chunks and in HEIF
// Exif items. Every value is bounded; a damaged entry is dropped, not trusted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "media/metadata/byte_source.h"

namespace kestil::media {

enum class TiffType : std::uint16_t {
    byte = 1, ascii = 2, short_ = 3, long_ = 4, rational = 5, sbyte = 6, undefined = 7,
    sshort = 8, slong = 9, srational = 10, float_ = 11, double_ = 12,
};

// interop: the Interoperability IFD that the Exif IFD points to.
enum class Ifd : std::uint8_t { primary = 0, exif = 1, gps = 2, thumbnail = 3, interop = 4 };

struct TiffEntry {
    std::uint16_t tag = 0;
    TiffType type = TiffType::undefined;
    std::uint32_t count = 0;
    bool big_endian = false;
    std::vector<std::uint8_t> bytes;  // count elements, in file byte order

    bool is_unsigned_integer() const {
        return type == TiffType::byte || type == TiffType::short_ || type == TiffType::long_;
    }
    // Element i of a BYTE, SHORT or LONG value.
    std::optional<std::uint32_t> unsigned_at(std::size_t i) const;
    // Element i of a RATIONAL or SRATIONAL value as (numerator, denominator).
    std::optional<std::pair<std::int64_t, std::int64_t>> rational_at(std::size_t i) const;
    // The NUL-separated strings of an ASCII value; the terminator and any NUL padding after the
    // last string make no empty strings.
    std::vector<std::string> strings() const;
    // Element i in the "number" form: decimal integers, n/d for rationals, shortest floats.
    std::optional<std::string> number_at(std::size_t i) const;
};

class ExifBlock {
public:
    const TiffEntry* find(Ifd ifd, std::uint16_t tag) const;
    bool big_endian() const { return big_endian_; }
    std::vector<TiffEntry>& entries(Ifd ifd) { return ifds_[static_cast<std::size_t>(ifd)]; }
    const std::vector<TiffEntry>& entries(Ifd ifd) const { return ifds_[static_cast<std::size_t>(ifd)]; }
    // Tags of the IFD whose entries were left out as damaged or oversized, and whether the
    // IFD was pointed to but could not be read at all. A writer that must copy fields whole
    // checks these before it copies anything.
    const std::vector<std::uint16_t>& dropped_tags(Ifd ifd) const { return dropped_[static_cast<std::size_t>(ifd)]; }
    bool unreadable(Ifd ifd) const { return unreadable_[static_cast<std::size_t>(ifd)]; }

private:
    friend Result<ExifBlock> parse_tiff_block(const ByteSource& tiff);
    bool big_endian_ = false;
    std::array<std::vector<TiffEntry>, 5> ifds_;
    std::array<std::vector<std::uint16_t>, 5> dropped_;
    std::array<bool, 5> unreadable_{};
};

// Largest value copied out of an entry; bigger ones (maker notes, previews) are dropped.
inline constexpr std::uint32_t kMaxExifValueBytes = 64 * 1024;
// Entries read per IFD; a count above it marks the IFD as damaged.
inline constexpr std::uint16_t kMaxIfdEntries = 1024;

// Parses TIFF data whose header (II*\0 or MM\0*, also the ORF and RW2 variants) is at offset 0.
Result<ExifBlock> parse_tiff_block(const ByteSource& tiff);

// The TIFF data of the first APP1 "Exif\0\0" segment of a JPEG held in memory (a head
// buffer may be cut anywhere; a segment that does not fit wholly is not used).
std::optional<std::span<const std::uint8_t>> find_jpeg_exif(std::span<const std::uint8_t> jpeg);

// The EXIF block of a file of any supported container; errors when none can be found or parsed.
Result<ExifBlock> read_exif_block_from_file(const std::string& path);

}  // namespace kestil::media
