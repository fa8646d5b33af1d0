// One multi-sector structure of the volume (an MFT record "FILE" or an index block "INDX"): the
// update-sequence fixups that guard its 512-byte strides, and the record header with its
// attributes. Nothing is read before its bounds are checked; a record that fails any check is
// "damaged" and yields no fields at all.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "indexer/fast_index/le_bytes.h"

namespace kestil::fast_index {

// Attribute types this reader looks at.
enum AttributeType : std::uint32_t {
    kStandardInformation = 0x10,
    kAttributeList = 0x20,
    kFileName = 0x30,
    kVolumeInformation = 0x70,
    kData = 0x80,
    kIndexRoot = 0x90,
    kIndexAllocation = 0xA0,
    kBitmap = 0xB0,
    kAttributeEnd = 0xFFFFFFFF,
};

inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsFolder = 0x0002;
inline constexpr std::uint16_t kAttributeCompressed = 0x0001;
inline constexpr std::uint16_t kAttributeEncrypted = 0x4000;

// Checks the signature and the update sequence of a structure of `magic` ("FILE", "INDX") and
// puts the saved bytes back at the end of every 512-byte stride. False when any check fails; the
// buffer is then left in an unspecified state.
bool apply_fixups(std::span<std::uint8_t> block, const char (&magic)[5]);

struct Attribute {
    std::uint32_t type = 0;
    std::uint16_t flags = 0;
    std::uint16_t id = 0;
    bool non_resident = false;
    Bytes name;   // UTF-16LE, 2 bytes per unit
    Bytes value;  // resident only
    // Non-resident only.
    std::uint64_t lowest_vcn = 0;
    std::uint64_t highest_vcn = 0;
    std::uint64_t allocated_size = 0;
    std::uint64_t data_size = 0;
    std::uint64_t initialized_size = 0;
    Bytes mapping_pairs;

    bool unnamed() const { return name.empty(); }
    // Whether the name equals `ascii` (an ASCII name such as "$J"), unit by unit.
    bool named(std::string_view ascii) const;
};

struct RecordView {
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint16_t link_count = 0;
    std::uint64_t base_reference = 0;  // 0 for a base record
    std::vector<Attribute> attributes;  // in record order; spans point into the record buffer

    bool in_use() const { return (flags & kRecordInUse) != 0; }
    bool is_folder() const { return (flags & kRecordIsFolder) != 0; }
};

// Parses a record whose fixups have been applied. `record_number` is checked against the number
// that NTFS 3.1 records carry. `out.attributes` is reused. False when the record is damaged.
bool parse_record(Bytes record, std::uint64_t record_number, RecordView& out);

// Both steps on a raw record buffer.
bool read_record_view(std::span<std::uint8_t> raw, std::uint64_t record_number, RecordView& out);

}  // namespace kestil::fast_index
