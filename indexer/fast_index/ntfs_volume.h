// An opened NTFS volume: its boot sector, the master file table's own data runs (record 0 and,
// for a fragmented table, the extension records its attribute list names) and the table's
// bitmap. Records are read through the table's runs; attributes of a record are found through
// its attribute list as well. Opening reads only what it needs to map the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/boot_sector.h"
#include "indexer/fast_index/data_runs.h"
#include "indexer/fast_index/mft_record.h"

namespace kestil::fast_index {

// The record numbers NTFS reserves for itself.
inline constexpr std::uint64_t kMftRecord = 0;
inline constexpr std::uint64_t kVolumeRecord = 3;
inline constexpr std::uint64_t kRootRecord = 5;
inline constexpr std::uint64_t kExtendRecord = 11;
inline constexpr std::uint64_t kFirstUserRecord = 24;

// One record read on its own, fixups applied. `valid` is false for a damaged record.
struct RecordCopy {
    std::vector<std::uint8_t> bytes;
    RecordView view;
    bool valid = false;
    RecordCopy() = default;
    RecordCopy(RecordCopy&&) = default;
    RecordCopy& operator=(RecordCopy&&) = default;
    RecordCopy(const RecordCopy&) = delete;
    RecordCopy& operator=(const RecordCopy&) = delete;
};

// An attribute's content: a resident value (copied) or a non-resident stream.
struct AttributeContent {
    bool resident = true;
    std::vector<std::uint8_t> value;
    Stream stream;
    std::uint64_t size() const { return resident ? value.size() : stream.data_size; }
};

class NtfsVolume {
public:
    // Errors: the boot sector's, "invalid MFT record at byte position N", "invalid NTFS data run: …",
    // "missing required MFT attribute: …", "invalid cluster bitmap: …" and the source's "io error: …".
    static Result<std::unique_ptr<NtfsVolume>> open(std::unique_ptr<BlockSource> source);

    const BootSector& boot() const { return boot_; }
    std::uint32_t record_size() const { return boot_.record_size; }
    std::uint64_t record_count() const { return record_count_; }
    bool in_bitmap(std::uint64_t record) const;
    BlockSource& source() { return *source_; }

    // `count` raw records from `first` (no fixups), into `out`; the range must lie in the table.
    Status read_raw_records(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out);

    // One record with fixups applied and parsed; `valid` false when damaged. Fails only on I/O or
    // when the number is not below the record count.
    Result<RecordCopy> read_record(std::uint64_t number);

    // The attribute of `type` and ASCII `name` ("" for unnamed) of base record `record`, its
    // extents gathered through the attribute list. None when the record has no such attribute.
    // Fails when the record or an extent it names is damaged or inconsistent. Values larger than
    // `max_resident_copy` are refused for resident content.
    Result<std::optional<AttributeContent>> find_attribute(std::uint64_t record, std::uint32_t type,
                                                           std::string_view name);

    // Where record `number` begins on the volume (its first byte).
    Result<std::uint64_t> device_position(std::uint64_t number) const;

    // The byte position of a record in the table, for error texts.
    static std::string bad_record_text(std::uint64_t position);

private:
    NtfsVolume() = default;
    Status map_table(RecordCopy& zero);
    Status load_bitmap();

    std::unique_ptr<BlockSource> source_;
    BootSector boot_;
    Stream mft_;
    std::uint64_t record_count_ = 0;
    std::vector<std::uint8_t> bitmap_;
};

// Reads a whole attribute value (resident or a stream) of at most `limit` bytes.
Result<std::vector<std::uint8_t>> read_attribute_value(NtfsVolume& volume, const AttributeContent& content,
                                                       std::uint64_t limit);

}  // namespace kestil::fast_index
