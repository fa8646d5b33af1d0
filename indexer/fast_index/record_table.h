// One read of the whole master file table, kept as a compact table: for every record its header
// facts, its usable file names, its modification time and data size, and the entries of its
// attribute list that lead to names and sizes in extension records. The walk and the path
// resolution work on this table, so every record is read from the volume exactly once. Chunks
// are read and parsed on a few threads at once and joined in record order, so the table is the
// same whatever the threads did first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/fast_index/attribute_values.h"
#include "indexer/fast_index/ntfs_volume.h"

namespace kestil::fast_index {

// Which file names (not folder names) to keep: media files only, for the scanner. None keeps all.
using NameFilter = std::function<bool(std::string_view name)>;

// The table is read in chunks of this many records.
inline constexpr std::uint64_t kChunkRecords = 4096;

struct NameEntry {
    std::uint64_t parent_reference = 0;
    std::uint32_t offset = 0;  // of the UTF-8 name in the table's text
    std::uint16_t bytes = 0;
    std::uint16_t attribute_id = 0;
    std::uint8_t units = 0;  // UTF-16 units of the name
    NameSpace name_space = NameSpace::Posix;
};

struct ListEntry {
    std::uint64_t reference = 0;
    std::uint32_t type = 0;
    std::uint16_t id = 0;
};

enum class RecordState : std::uint8_t { Unread, Damaged, Valid };

struct RecordEntry {
    std::uint64_t base_reference = 0;
    std::uint64_t data_size = 0;
    std::uint64_t modified = 0;  // NTFS time of the last data change
    std::uint32_t first_name = 0;
    std::uint32_t first_list = 0;
    std::uint16_t name_count = 0;
    std::uint16_t list_count = 0;
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint16_t data_id = 0;
    RecordState state = RecordState::Unread;
    bool has_data = false;
    bool has_list = false;
    bool special = false;  // a reparse point or a system file (see kFileAttributeReparsePoint)

    bool in_use() const { return (flags & kRecordInUse) != 0; }
    bool is_folder() const { return (flags & kRecordIsFolder) != 0; }
};

class RecordTable {
public:
    std::uint64_t count() const { return records_.size(); }
    const RecordEntry& record(std::uint64_t n) const { return records_[n]; }
    bool in_bitmap(std::uint64_t n) const { return n < bitmap_.size() && bitmap_[n] != 0; }
    std::string_view text(const NameEntry& e) const { return std::string_view(text_).substr(e.offset, e.bytes); }
    // Records marked in use by the bitmap that fail the record checks, plus attribute lists that
    // lead nowhere.
    std::uint64_t damaged() const { return damaged_; }
    void count_damaged() { ++damaged_; }

    // The usable names of a base record in walk order: its own, then those its attribute list
    // finds in extension records. Extension records that do not belong to it are counted as damaged.
    // Returns how many came from the base record itself (those already passed the name filter).
    std::size_t names_of(std::uint64_t n, std::vector<NameEntry>& out);
    // The unnamed data size of a base record, following its attribute list.
    std::uint64_t data_size_of(std::uint64_t n) const;

private:
    friend class RecordTableBuilder;
    std::vector<RecordEntry> records_;
    std::vector<std::uint8_t> bitmap_;  // bytes, not bits: chunks are filled from several threads
    std::vector<NameEntry> names_;
    std::vector<ListEntry> lists_;
    std::string text_;
    std::uint64_t damaged_ = 0;

    const RecordEntry* extension(std::uint64_t base, std::uint64_t reference) const;
};

// Reads the table in chunks on up to `threads` threads (0: the machine's processors, at most 8).
// Errors are the reader's texts (I/O). `keep_file_name` decides which names of records that are
// not folders are kept; it is called from those threads.
Result<RecordTable> read_record_table(NtfsVolume& volume, const NameFilter& keep_file_name, unsigned threads = 0);

}  // namespace kestil::fast_index
