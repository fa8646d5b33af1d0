// The values of the attributes the fast index reads: file names, standard information and the
// entries of an attribute list. Each parser checks that the value is whole before it reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/fast_index/le_bytes.h"
#include "indexer/fast_index/mft_record.h"

namespace kestil::fast_index {

enum class NameSpace : std::uint8_t { Posix = 0, Win32 = 1, Dos = 2, Win32AndDos = 3 };

struct FileNameValue {
    std::uint64_t parent_reference = 0;
    std::uint8_t units = 0;  // name length in UTF-16 units
    NameSpace name_space = NameSpace::Posix;
    Bytes name;  // UTF-16LE
};

// A file name the enumeration may use: resident, longer than 65 bytes, holding the whole name,
// and not of the DOS namespace (short names are second names of a Win32 name).
std::optional<FileNameValue> usable_file_name(const Attribute& a);

// Any well-formed file name, DOS names included (index keys).
std::optional<FileNameValue> parse_file_name_value(Bytes value);

// File attributes of the standard information that tell a file the Linux drivers may not show as
// a plain file: a reparse point (a link or a placeholder), or a system file (how special files
// are written by other systems).
inline constexpr std::uint32_t kFileAttributeSystem = 0x0004;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x0400;

struct StandardInformation {
    std::uint64_t created = 0;   // NTFS times: 100 ns units since 1601-01-01 UTC
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    std::uint64_t accessed = 0;
    std::uint32_t attributes = 0;
};
std::optional<StandardInformation> parse_standard_information(const Attribute& a);

struct AttributeListEntry {
    std::uint32_t type = 0;
    std::uint64_t lowest_vcn = 0;
    std::uint64_t reference = 0;  // the record that holds the attribute
    std::uint16_t id = 0;
    Bytes name;
};
// The entries of an attribute list's value; none when an entry is malformed.
std::optional<std::vector<AttributeListEntry>> parse_attribute_list(Bytes value);

// Seconds and nanoseconds since 1970 of an NTFS time (floor division, so times before 1970 keep
// a nanosecond part in [0, 1e9)).
struct UnixTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    bool operator==(const UnixTime&) const = default;
};
UnixTime unix_time_of(std::uint64_t ntfs_time);

}  // namespace kestil::fast_index
