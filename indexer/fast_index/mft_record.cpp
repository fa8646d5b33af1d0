// Fixups, record headers and attribute headers.
#include "indexer/fast_index/mft_record.h"

#include <cstring>
#include <string_view>

#include "indexer/fast_index/boot_sector.h"

namespace kestil::fast_index {

namespace {

// The record header is read up to the number at 0x2C, the attribute headers up to 0x18 or 0x40
// bytes; each size is checked before the fields under it are read.
constexpr std::size_t kRecordHeaderSize = 0x30;
constexpr std::size_t kResidentHeaderSize = 0x18;
constexpr std::size_t kNonResidentHeaderSize = 0x40;

// The caller has already proved that `length` is at least 0x18 and lies inside the record. Offsets
// within the attribute count from its own start, and the spans stored in `a` point into `rec`.
bool parse_attribute(Bytes rec, std::size_t at, std::uint32_t length, Attribute& a) {
    const Bytes b = rec.subspan(at, length);
    a.type = le32(b, 0);
    a.non_resident = b[8] != 0;
    const std::uint8_t name_units = b[9];
    const std::uint16_t name_offset = le16(b, 0x0A);
    a.flags = le16(b, 0x0C);
    a.id = le16(b, 0x0E);
    a.name = {};
    a.value = {};
    a.mapping_pairs = {};
    if (name_units != 0) {
        if (!fits(length, name_offset, std::size_t{name_units} * 2)) return false;
        a.name = b.subspan(name_offset, std::size_t{name_units} * 2);
    }
    if (!a.non_resident) {
        const std::uint32_t value_length = le32(b, 0x10);
        const std::uint16_t value_offset = le16(b, 0x14);
        if (!fits(length, value_offset, value_length)) return false;
        a.value = b.subspan(value_offset, value_length);
        return true;
    }
    // The caller vouched for 0x18 bytes only, but the fields below reach to 0x3F.
    if (length < kNonResidentHeaderSize) return false;
    a.lowest_vcn = le64(b, 0x10);
    a.highest_vcn = le64(b, 0x18);
    const std::uint16_t pairs_offset = le16(b, 0x20);
    a.allocated_size = le64(b, 0x28);
    a.data_size = le64(b, 0x30);
    a.initialized_size = le64(b, 0x38);
    if (pairs_offset < kNonResidentHeaderSize || pairs_offset >= length) return false;
    if (a.initialized_size > a.data_size) return false;
    // The span goes on to the end of the attribute and can include padding, so whoever decodes the
    // pairs must find their end in the data.
    a.mapping_pairs = b.subspan(pairs_offset, length - pairs_offset);
    return true;
}

}  // namespace

bool Attribute::named(std::string_view ascii) const {
    if (name.size() != ascii.size() * 2) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (le16(name, i * 2) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// The array holds one check value and then one saved pair of bytes for each stride. A 1024-byte
// block therefore needs a count of 3: the check value and the pairs for offsets 510 and 1022.
bool apply_fixups(std::span<std::uint8_t> block, const char (&magic)[5]) {
    const std::size_t size = block.size();
    if (size < kFixupStride || size % kFixupStride != 0) return false;
    if (std::memcmp(block.data(), magic, 4) != 0) return false;
    const Bytes b = block;
    const std::uint16_t usa_offset = le16(b, 4);
    const std::uint16_t usa_count = le16(b, 6);
    // Bytes 0 to 7 hold the signature and the array's own offset and count, so the array cannot
    // begin before 8.
    if (usa_offset % 2 != 0 || usa_offset < 8) return false;
    if (usa_count != size / kFixupStride + 1) return false;
    // The array itself must lie in the first stride, before the stride's guarded last two bytes.
    if (!fits(kFixupStride - 2, usa_offset, std::size_t{usa_count} * 2)) return false;
    const std::uint8_t usn0 = block[usa_offset], usn1 = block[usa_offset + 1];
    // Every stride must end in the check value before a single byte is restored; a stride that
    // differs was not written together with the rest.
    for (std::size_t i = 1; i < usa_count; ++i) {
        const std::size_t tail = i * kFixupStride - 2;
        if (block[tail] != usn0 || block[tail + 1] != usn1) return false;
    }
    for (std::size_t i = 1; i < usa_count; ++i) {
        const std::size_t tail = i * kFixupStride - 2;
        block[tail] = block[usa_offset + 2 * i];
        block[tail + 1] = block[usa_offset + 2 * i + 1];
    }
    return true;
}

// Header first, then a walk over the attributes up to the end marker. Reaching that marker is the
// only way to succeed, and the record must already have its fixups applied, since a field may span
// a stride's end.
bool parse_record(Bytes rec, std::uint64_t record_number, RecordView& out) {
    out.attributes.clear();
    if (rec.size() < kRecordHeaderSize) return false;
    const std::uint16_t usa_offset = le16(rec, 4);
    out.sequence = le16(rec, 0x10);
    out.link_count = le16(rec, 0x12);
    const std::uint16_t first_attribute = le16(rec, 0x14);
    out.flags = le16(rec, 0x16);
    const std::uint32_t bytes_in_use = le32(rec, 0x18);
    const std::uint32_t bytes_allocated = le32(rec, 0x1C);
    out.base_reference = le64(rec, 0x20);
    // From here on bytes_in_use bounds the walk, so leftovers in the unused tail are never taken
    // for attributes.
    if (bytes_allocated != rec.size() || bytes_in_use > bytes_allocated) return false;
    // An array that starts before 0x30 can occupy the place of the number, so the number is
    // compared only when the array starts later. The field has 32 bits, hence the cast.
    if (usa_offset >= kRecordHeaderSize && le32(rec, 0x2C) != static_cast<std::uint32_t>(record_number)) return false;
    const std::uint32_t usa_end = usa_offset + 2u * le16(rec, 6);
    if (first_attribute < usa_end || first_attribute % 8 != 0) return false;
    std::size_t at = first_attribute;
    for (;;) {
        // The end marker may be the last four bytes in use, so a full attribute header is demanded
        // only once the type is known not to be the marker.
        if (!fits(bytes_in_use, at, 4)) return false;
        const std::uint32_t type = le32(rec, at);
        if (type == kAttributeEnd) return true;
        if (!fits(bytes_in_use, at, kResidentHeaderSize)) return false;
        const std::uint32_t length = le32(rec, at + 4);
        // The minimum length also makes the walk end: each step moves forward by at least 0x18
        // bytes.
        if (length < kResidentHeaderSize || !fits(bytes_in_use, at, length)) return false;
        Attribute a;
        if (!parse_attribute(rec, at, length, a)) return false;
        out.attributes.push_back(a);
        at += length;
    }
}

bool read_record_view(std::span<std::uint8_t> raw, std::uint64_t record_number, RecordView& out) {
    if (!apply_fixups(raw, "FILE")) {
        // `out` is reused between records, so spans left from an earlier one are dropped;
        // parse_record does the same for itself.
        out.attributes.clear();
        return false;
    }
    return parse_record(raw, record_number, out);
}

}  // namespace kestil::fast_index
