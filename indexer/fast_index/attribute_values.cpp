// Attribute value parsers.
#include "indexer/fast_index/attribute_values.h"

#include <cstdint>

namespace kestil::fast_index {

namespace {

// Turns raw attribute values into structs, checking lengths before the bytes they cover are read
// and returning nothing when a check fails. The functions that take an Attribute first test its
// type and that it is resident, because only then is its value the expected structure.
// usable_file_name builds on parse_file_name_value, which also serves callers holding a bare
// value. unix_time_of stands apart and converts any 64-bit time without failing.
constexpr std::size_t kFileNameHeader = 66;
constexpr std::size_t kStandardInformationMin = 48;
constexpr std::size_t kListEntryMin = 26;
constexpr std::uint64_t kNtfsEpochTo1970 = 116444736000000000ull;  // 100 ns units

}  // namespace

std::optional<FileNameValue> parse_file_name_value(Bytes v) {
    if (v.size() <= kFileNameHeader - 1) return std::nullopt;
    FileNameValue f;
    f.parent_reference = le64(v, 0);
    f.units = v[64];
    f.name_space = static_cast<NameSpace>(v[65] & 0x03);
    // The mask above keeps the cast within the four enumerators; a byte with higher bits set is
    // refused here instead of passing as one of them.
    if (v[65] > 3) return std::nullopt;
    // A name of 10 units needs 66 + 20 = 86 bytes.
    if (!fits(v.size(), kFileNameHeader, std::size_t{f.units} * 2)) return std::nullopt;
    f.name = v.subspan(kFileNameHeader, std::size_t{f.units} * 2);
    return f;
}

std::optional<FileNameValue> usable_file_name(const Attribute& a) {
    if (a.type != kFileName || a.non_resident) return std::nullopt;
    auto f = parse_file_name_value(a.value);
    // Only the pure DOS name is dropped: a Win32AndDos name is the file's one name and must stay.
    if (!f || f->name_space == NameSpace::Dos) return std::nullopt;
    return f;
}

std::optional<StandardInformation> parse_standard_information(const Attribute& a) {
    if (a.type != kStandardInformation || a.non_resident || a.value.size() < kStandardInformationMin)
        return std::nullopt;
    StandardInformation s;
    s.created = le64(a.value, 0);
    s.modified = le64(a.value, 8);
    s.changed = le64(a.value, 16);
    s.accessed = le64(a.value, 24);
    s.attributes = le32(a.value, 32);
    return s;
}

std::optional<std::vector<AttributeListEntry>> parse_attribute_list(Bytes v) {
    std::vector<AttributeListEntry> out;
    std::size_t at = 0;
    while (at < v.size()) {
        if (!fits(v.size(), at, kListEntryMin)) return std::nullopt;
        AttributeListEntry e;
        e.type = le32(v, at);
        const std::uint16_t length = le16(v, at + 4);
        const std::uint8_t name_units = v[at + 6];
        const std::uint8_t name_offset = v[at + 7];
        // The minimum of 26 also makes each turn advance, so a zero length cannot hold the loop in
        // place.
        if (length < kListEntryMin || !fits(v.size(), at, length)) return std::nullopt;
        e.lowest_vcn = le64(v, at + 8);
        e.reference = le64(v, at + 16);
        e.id = le16(v, at + 24);
        if (name_units != 0) {
            // The offset counts from the start of the entry and is held against the entry's own
            // length, so a name cannot reach into the next entry.
            if (!fits(length, name_offset, std::size_t{name_units} * 2)) return std::nullopt;
            e.name = v.subspan(at + name_offset, std::size_t{name_units} * 2);
        }
        out.push_back(e);
        at += length;
    }
    return out;
}

UnixTime unix_time_of(std::uint64_t t) {
    if (t <= static_cast<std::uint64_t>(INT64_MAX)) {
        const std::int64_t ticks = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kNtfsEpochTo1970);
        std::int64_t sec = ticks / 10000000, rest = ticks % 10000000;
        // Division truncates toward zero, so a negative remainder borrows a second: one tick
        // before 1970 gives sec 0 and rest -1, which become -1 and 9999999, or 999999900 ns.
        if (rest < 0) {
            rest += 10000000;
            --sec;
        }
        return UnixTime{sec, rest * 100};
    }
    const __int128 ticks = static_cast<__int128>(t) - kNtfsEpochTo1970;
    __int128 sec = ticks / 10000000;
    __int128 rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    return UnixTime{static_cast<std::int64_t>(sec), static_cast<std::int64_t>(rest * 100)};
}

}  // namespace kestil::fast_index
