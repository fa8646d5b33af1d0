// TIFF/EXIF parsing with bounds, and finding the EXIF block inside its containers.
#include "media/metadata/exif_block.h"

#include <charconv>
#include <cstring>

#include "media/metadata/bmff.h"
#include "media/metadata/tiff_type_size.h"

namespace kestil::media {

namespace {

// All values of one block together; past it further values are dropped.
constexpr std::uint64_t kMaxBlockValueBytes = 1024 * 1024;
// Largest EXIF block copied out of a container chunk or item.
constexpr std::uint64_t kMaxContainerExifBytes = 4 * 1024 * 1024;
// Segments or chunks walked before giving up on a container.
constexpr int kMaxSegments = 4096;

// The values of these tags are offsets of further IFDs, counted from the TIFF header.
// parse_tiff_block follows them.
constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kGpsIfdPointer = 0x8825;
constexpr std::uint16_t kInteropIfdPointer = 0xA005;

// Type 13 (IFD) is an offset stored as a LONG; the reader takes it, the writer does not.
unsigned type_size(std::uint16_t type) { return type == 13 ? 4 : tiff_type_size(type); }

// Reads IFDs in the byte order of one block. The budget is shared by all ifd() calls on the same
// reader, so IFDs read earlier can use up what later ones need. `src` is only referenced and must
// outlive the reader.
struct TiffReader {
    const ByteSource& src;
    bool big_endian;
    std::uint64_t budget = kMaxBlockValueBytes;

    std::optional<std::uint16_t> u16(std::uint64_t off) const { return big_endian ? src.u16be(off) : src.u16le(off); }
    std::optional<std::uint32_t> u32(std::uint64_t off) const { return big_endian ? src.u32be(off) : src.u32le(off); }

    struct Directory {
        std::vector<TiffEntry> entries;
        std::uint32_t next = 0;     // offset of the next IFD
        std::vector<std::uint16_t> dropped;  // tags of the entries left out
    };

    // The entries of the IFD at `offset` and the offset of the next IFD; empty when the IFD
    // itself is unreadable. Entries with unknown types, oversized or misplaced values are dropped.
    std::optional<Directory> ifd(std::uint32_t offset) {
        // An IFD is a two-byte count, then twelve bytes per entry (tag, type, count, value or
        // offset), then the four-byte offset of the next IFD.
        auto count = u16(offset);
        if (!count || *count > kMaxIfdEntries) return std::nullopt;
        std::vector<TiffEntry> entries;
        std::vector<std::uint16_t> dropped;
        for (std::uint32_t i = 0; i < *count; ++i) {
            // Computed in 64 bits, so that an offset near 2^32 cannot wrap back to the start of
            // the data. For an IFD at 8, entry 1 is at 8 + 2 + 12 = 22.
            const std::uint64_t at = std::uint64_t{offset} + 2 + 12ull * i;
            auto tag = u16(at);
            auto type = u16(at + 2);
            auto n = u32(at + 4);
            // A table that is cut off makes the whole IFD unreadable, while a bad value further
            // down costs only its own entry.
            if (!tag || !type || !n) return std::nullopt;
            const unsigned unit = type_size(*type);
            if (unit == 0) { dropped.push_back(*tag); continue; }
            // The count comes from the file and may be close to 2^32, so the product needs 64 bits
            // to stay correct for the limit test.
            const std::uint64_t size = std::uint64_t{unit} * *n;
            // Tested before the value is read, so a huge count causes no large copy. The tag is
            // recorded so that a caller can tell a dropped field from an absent one.
            if (size > kMaxExifValueBytes || size > budget) { dropped.push_back(*tag); continue; }
            std::optional<std::vector<std::uint8_t>> bytes;
            // Values of up to four bytes sit in the entry itself, larger ones at the offset stored
            // there. Two SHORTs are four bytes and inline; three are six bytes and placed
            // elsewhere.
            if (size <= 4) {
                bytes = src.bytes(at + 8, size);
            } else if (auto value_offset = u32(at + 8)) {
                bytes = src.bytes(*value_offset, size);
            }
            if (!bytes) { dropped.push_back(*tag); continue; }
            // Only values that were kept count against the budget.
            budget -= size;
            TiffEntry e;
            e.tag = *tag;
            e.type = static_cast<TiffType>(*type == 13 ? 4 : *type);  // IFD pointers read as LONG
            e.count = *n;
            e.big_endian = big_endian;
            e.bytes = std::move(*bytes);
            entries.push_back(std::move(e));
        }
        // A missing next offset counts as 0, no further IFD, and the entries already read are
        // kept.
        auto next = u32(std::uint64_t{offset} + 2 + 12ull * *count);
        return Directory{std::move(entries), next.value_or(0), std::move(dropped)};
    }
};

// Builds an integer from n bytes, at most four. The caller must have checked that at + n lies
// within `b`. The bytes 01 02 give 0x0102 in big-endian order and 0x0201 otherwise.
std::uint32_t load(const std::vector<std::uint8_t>& b, std::size_t at, unsigned n, bool be) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) {
        const std::uint32_t byte = b[at + k];
        v |= be ? byte << (8 * (n - 1 - k)) : byte << (8 * k);
    }
    return v;
}

// Writes the fewest digits that read back as the same double, without an exponent. Fixed form can
// be long, with 309 digits before the point for the largest double, hence the buffer size.
std::string shortest(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// Offsets inside the block count from the TIFF header, so a leading "Exif\0\0" has to go or each
// of them would be six bytes off. Data without the prefix passes unchanged.
std::span<const std::uint8_t> strip_exif_prefix(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (data.size() >= 6 && std::memcmp(data.data(), kPrefix, 6) == 0) return data.subspan(6);
    return data;
}

// The returned block holds its own copies of the values, so the caller's buffer may be released
// afterwards.
Result<ExifBlock> parse_copied(std::span<const std::uint8_t> tiff) {
    MemorySource src(strip_exif_prefix(tiff));
    return parse_tiff_block(src);
}

Result<ExifBlock> exif_from_jpeg_file(const ByteSource& src) {
    // Starts behind the two-byte start-of-image marker, which the caller has already checked.
    std::uint64_t pos = 2;
    for (int n = 0; n < kMaxSegments; ++n) {
        auto ff = src.u8(pos);
        auto marker = src.u8(pos + 1);
        if (!ff || !marker || *ff != 0xFF) break;
        if (*marker == 0xFF) { ++pos; continue; }  // fill byte
        // End of image or start of scan: compressed data follows a scan header, so there are no
        // more segments to walk.
        if (*marker == 0xD9 || *marker == 0xDA) break;
        // These markers stand alone, without a length field. Reading one would take the bytes of
        // the next segment for a length.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) { pos += 2; continue; }
        auto len = src.u16be(pos + 2);
        if (!len || *len < 2) break;
        // The length counts its own two bytes and the six of the identifier, so 8 is the smallest
        // usable value. With length 108 the TIFF data is 100 bytes from pos + 10. APP1 segments
        // with another identifier, such as XMP, are stepped over.
        if (*marker == 0xE1 && *len >= 8) {
            auto head = src.bytes(pos + 4, 6);
            static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
            if (head && std::memcmp(head->data(), kExif, 6) == 0) {
                auto payload = src.bytes(pos + 10, *len - 8u);
                if (!payload) return err("EXIF segment cut off");
                return parse_copied(*payload);
            }
        }
        // The length leaves out the two marker bytes, so they are added here.
        pos += 2 + *len;
    }
    return err("no EXIF block");
}

Result<ExifBlock> exif_from_png_file(const ByteSource& src) {
    // The first chunk follows the eight-byte PNG signature.
    std::uint64_t pos = 8;
    for (int n = 0; n < kMaxSegments; ++n) {
        auto len = src.u32be(pos);
        auto type = src.u32be(pos + 4);
        if (!len || !type) break;
        if (*type == bmff::fourcc("eXIf")) {
            if (*len > kMaxContainerExifBytes) return err("EXIF chunk too large");
            auto data = src.bytes(pos + 8, *len);
            if (!data) return err("EXIF chunk cut off");
            return parse_copied(*data);
        }
        if (*type == bmff::fourcc("IEND")) break;
        // Twelve covers the length, type and checksum fields around the data. An IHDR chunk of 13
        // bytes at 8 puts the next chunk at 33. The checksum is not verified.
        pos += 12ull + *len;
    }
    return err("no EXIF block");
}

Result<ExifBlock> exif_from_webp_file(const ByteSource& src) {
    // Skips "RIFF", the file size and "WEBP". The chunk type is read big-endian to match fourcc(),
    // while RIFF stores lengths little-endian.
    std::uint64_t pos = 12;
    for (int n = 0; n < kMaxSegments; ++n) {
        auto type = src.u32be(pos);
        auto len = src.u32le(pos + 4);
        if (!type || !len) break;
        if (*type == bmff::fourcc("EXIF")) {
            if (*len > kMaxContainerExifBytes) return err("EXIF chunk too large");
            auto data = src.bytes(pos + 8, *len);
            if (!data) return err("EXIF chunk cut off");
            return parse_copied(*data);
        }
        // RIFF pads chunks to an even size without counting the pad byte: length 5 advances 8 + 5
        // + 1 = 14.
        pos += 8ull + *len + (*len & 1);
    }
    return err("no EXIF block");
}

Result<ExifBlock> exif_from_heif_file(const ByteSource& src) {
    auto info = bmff::read_heif_info(src);
    if (!info || !info->exif_item) return err("no EXIF block");
    auto [offset, length] = *info->exif_item;
    // The minimum of 4 makes room for the header field read below and keeps `length - 4` from
    // wrapping around.
    if (length < 4 || length > kMaxContainerExifBytes) return err("EXIF item of unusable size");
    auto data = src.bytes(offset, length);
    if (!data) return err("EXIF item cut off");
    // The item starts with the distance from its fifth byte to the TIFF header.
    const std::uint32_t skip = load(*data, 0, 4, true);
    // For an item of 100 bytes with skip 6, the TIFF header is at byte 10. A skip of exactly
    // length - 4 passes but leaves an empty span, which parse_tiff_block refuses.
    if (skip > length - 4) return err("EXIF item header damaged");
    return parse_copied(std::span<const std::uint8_t>(*data).subspan(4 + skip));
}

}  // namespace

std::optional<std::uint32_t> TiffEntry::unsigned_at(std::size_t i) const {
    // The index is checked against the declared count here and against the stored bytes below,
    // since entries() lets callers change either one. Other types give an empty result, not a
    // conversion.
    if (i >= count) return std::nullopt;
    switch (type) {
        case TiffType::byte: return i < bytes.size() ? std::optional<std::uint32_t>(bytes[i]) : std::nullopt;
        case TiffType::short_: return 2 * i + 2 <= bytes.size() ? std::optional(load(bytes, 2 * i, 2, big_endian)) : std::nullopt;
        case TiffType::long_: return 4 * i + 4 <= bytes.size() ? std::optional(load(bytes, 4 * i, 4, big_endian)) : std::nullopt;
        default: return std::nullopt;
    }
}

// The pair is returned as stored, neither reduced nor checked for a zero denominator, so callers
// must test before dividing. For SRATIONAL the casts restore the sign: 0xFFFFFFFF becomes -1.
std::optional<std::pair<std::int64_t, std::int64_t>> TiffEntry::rational_at(std::size_t i) const {
    if (i >= count || 8 * i + 8 > bytes.size()) return std::nullopt;
    const std::uint32_t n = load(bytes, 8 * i, 4, big_endian), d = load(bytes, 8 * i + 4, 4, big_endian);
    if (type == TiffType::rational) return std::make_pair(std::int64_t{n}, std::int64_t{d});
    if (type == TiffType::srational)
        return std::make_pair(std::int64_t{static_cast<std::int32_t>(n)}, std::int64_t{static_cast<std::int32_t>(d)});
    return std::nullopt;
}

std::vector<std::string> TiffEntry::strings() const {
    std::vector<std::string> out;
    if (type != TiffType::ascii) return out;
    std::string current;
    bool open = false;
    for (std::uint8_t b : bytes) {
        if (b == 0) {
            // Each NUL closes a string, even an empty one: "A\0\0B\0" gives "A", "" and "B". Empty
            // strings at the end are removed after the loop.
            out.push_back(std::move(current));
            current.clear();
            open = false;
        } else {
            current.push_back(static_cast<char>(b));
            open = true;
        }
    }
    // Keeps a last string that has no terminator.
    if (open) out.push_back(std::move(current));
    // Cameras pad fixed-length fields with NULs after the terminator: padding, not strings.
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::optional<std::string> TiffEntry::number_at(std::size_t i) const {
    if (i >= count) return std::nullopt;
    // Loads element i as n bytes, or gives nothing when the stored bytes end before it.
    auto sized = [&](unsigned n) -> std::optional<std::uint32_t> {
        if (n * i + n > bytes.size()) return std::nullopt;
        return load(bytes, n * i, n, big_endian);
    };
    switch (type) {
        // ASCII and UNDEFINED values come out as byte codes, so "A" reads as "65".
        case TiffType::byte: case TiffType::ascii: case TiffType::undefined:
            if (auto v = sized(1)) return std::to_string(*v);
            return std::nullopt;
        case TiffType::sbyte:
            // Narrowing to the signed type before printing restores the sign: the byte 0xFF prints
            // as -1, not 255.
            if (auto v = sized(1)) return std::to_string(static_cast<std::int8_t>(*v));
            return std::nullopt;
        case TiffType::short_:
            if (auto v = sized(2)) return std::to_string(*v);
            return std::nullopt;
        case TiffType::sshort:
            if (auto v = sized(2)) return std::to_string(static_cast<std::int16_t>(*v));
            return std::nullopt;
        case TiffType::long_:
            if (auto v = sized(4)) return std::to_string(*v);
            return std::nullopt;
        case TiffType::slong:
            if (auto v = sized(4)) return std::to_string(static_cast<std::int32_t>(*v));
            return std::nullopt;
        case TiffType::rational: case TiffType::srational:
            // The fraction is not reduced: 10/1250 stays "10/1250", and a zero denominator is
            // printed too.
            if (auto r = rational_at(i)) return std::to_string(r->first) + "/" + std::to_string(r->second);
            return std::nullopt;
        case TiffType::float_:
            if (auto v = sized(4)) {
                float f;
                std::uint32_t bits = *v;
                std::memcpy(&f, &bits, 4);
                return shortest(f);
            }
            return std::nullopt;
        case TiffType::double_:
            if (8 * i + 8 <= bytes.size()) {
                // load() handles four bytes at most, so the double is put together from two
                // halves. The high half comes first in big-endian data and second in little-endian
                // data.
                std::uint64_t hi = load(bytes, 8 * i + (big_endian ? 0 : 4), 4, big_endian);
                std::uint64_t lo = load(bytes, 8 * i + (big_endian ? 4 : 0), 4, big_endian);
                std::uint64_t bits = (hi << 32) | lo;
                double d;
                std::memcpy(&d, &bits, 8);
                return shortest(d);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Returns the first match when a tag is repeated. The pointer goes stale once the entry list of
// that IFD is changed through entries().
const TiffEntry* ExifBlock::find(Ifd ifd, std::uint16_t tag) const {
    for (const auto& e : ifds_[static_cast<std::size_t>(ifd)])
        if (e.tag == tag) return &e;
    return nullptr;
}

Result<ExifBlock> parse_tiff_block(const ByteSource& tiff) {
    auto b0 = tiff.u8(0), b1 = tiff.u8(1);
    // The first two bytes must be equal, "II" for little-endian or "MM" for big-endian. Every
    // later read depends on this choice.
    if (!b0 || !b1 || *b0 != *b1 || (*b0 != 'I' && *b0 != 'M')) return err("not TIFF data");
    TiffReader reader{tiff, *b0 == 'M'};
    auto magic = reader.u16(2);
    // 42: TIFF; "RO"/"RS": Olympus raw; 0x55: Panasonic raw.
    if (!magic || (*magic != 42 && *magic != 0x4F52 && *magic != 0x5352 && *magic != 0x55))
        return err("not TIFF data");
    auto first = reader.u32(4);
    if (!first) return err("TIFF header cut off");
    auto primary = reader.ifd(*first);
    // Only an unreadable first IFD fails the whole parse. Trouble in the other IFDs leaves the
    // block usable with what was read.
    if (!primary) return err("first IFD unreadable");

    ExifBlock block;
    block.big_endian_ = reader.big_endian;
    auto keep = [&](Ifd into, TiffReader::Directory&& parsed) {
        block.ifds_[static_cast<std::size_t>(into)] = std::move(parsed.entries);
        block.dropped_[static_cast<std::size_t>(into)] = std::move(parsed.dropped);
    };
    const std::uint32_t thumbnail_offset = primary->next;
    keep(Ifd::primary, std::move(*primary));
    // Looks up the pointer in an IFD that is already kept, reads the target and stores it. An
    // absent pointer is not an error; one with no usable offset, or whose target cannot be read,
    // marks the target as unreadable. A pointer entry that was itself dropped shows up only in
    // dropped_tags() of its IFD.
    auto sub_ifd = [&](Ifd from, std::uint16_t pointer_tag, Ifd into) {
        const TiffEntry* p = block.find(from, pointer_tag);
        if (!p) return;
        auto offset = p->unsigned_at(0);
        auto parsed = offset ? reader.ifd(*offset) : std::nullopt;
        if (parsed) keep(into, std::move(*parsed));
        else block.unreadable_[static_cast<std::size_t>(into)] = true;
    };
    sub_ifd(Ifd::primary, kExifIfdPointer, Ifd::exif);
    sub_ifd(Ifd::primary, kGpsIfdPointer, Ifd::gps);
    // Must follow the Exif IFD, because its pointer is looked up there.
    sub_ifd(Ifd::exif, kInteropIfdPointer, Ifd::interop);
    // 0 means no second IFD, and an offset equal to the first would read the same IFD again. The
    // chain is followed for one step only, so a loop in it cannot hold up the parse. A failed read
    // here sets no unreadable mark.
    if (thumbnail_offset != 0 && thumbnail_offset != *first) {
        if (auto parsed = reader.ifd(thumbnail_offset)) keep(Ifd::thumbnail, std::move(*parsed));
    }
    return block;
}

// Walks the segments as exif_from_jpeg_file does, but over memory. The result is a view into
// `jpeg` and holds only as long as that buffer.
std::optional<std::span<const std::uint8_t>> find_jpeg_exif(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    // Each step needs the marker and the length, four bytes, so a buffer cut inside them ends the
    // search.
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { ++pos; continue; }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { pos += 2; continue; }
        const std::size_t len = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (len < 2) return std::nullopt;
        // The size test comes before memcmp, so the comparison stays inside the buffer. A segment
        // reaching past the end fails it, and the step below then ends the loop.
        if (marker == 0xE1 && len >= 8 && pos + 2 + len <= jpeg.size() &&
            std::memcmp(jpeg.data() + pos + 4, "Exif\0\0", 6) == 0) {
            // Skips the marker, the length and the identifier: 2 + 2 + 6 bytes.
            return jpeg.subspan(pos + 10, len - 8);
        }
        pos += 2 + len;
    }
    return std::nullopt;
}

Result<ExifBlock> read_exif_block_from_file(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return err(file.error());
    const ByteSource& src = *file;
    // Twelve bytes are needed because the "WEBP" tag of a RIFF file occupies bytes 8 to 11.
    auto head = src.bytes(0, 12);
    if (!head) return err("file too short");
    const auto* h = head->data();
    if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return exif_from_jpeg_file(src);
    if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return exif_from_png_file(src);
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return exif_from_webp_file(src);
    if (bmff::is_heif(src)) return exif_from_heif_file(src);
    // Two equal letters are a weak signature, so parse_tiff_block still checks the number that
    // follows. The file is parsed in place, without the copy made for container chunks.
    if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) return parse_tiff_block(src);
    return err("no EXIF block");
}

}  // namespace kestil::media
