// The volume's change journal as NTFS keeps it: $Extend\$UsnJrnl with the stream $Max (its
// identifier and first retained USN) and the sparse stream $J, whose byte offsets are the USNs of
// the change records in it. Records of versions 2 and 3 are decoded; other versions are skipped.
// A record never crosses a 4096-byte page; the zeros after the last record of a page pad it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/fast_index/ntfs_volume.h"

namespace kestil::fast_index {

inline constexpr std::uint32_t kJournalPage = 4096;

struct JournalState {
    std::uint64_t journal_id = 0;
    std::int64_t first_usn = 0;  // older records have been purged
    std::int64_t next_usn = 0;   // where the next change will be written
    bool operator==(const JournalState&) const = default;
};

struct UsnChange {
    std::int64_t usn = 0;
    std::uint16_t major_version = 0;
    std::uint64_t parent_low = 0;   // a file reference
    std::uint64_t parent_high = 0;  // 0 for version 2, the upper half of a 128-bit id for version 3
    std::uint32_t reason = 0;
    std::string name;  // invalid UTF-16 units as U+FFFD
};

struct UsnBatch {
    std::vector<UsnChange> changes;
    bool at_end = false;
};

inline constexpr const char* kJournalNotActive = "USN journal is not active on this volume";
inline constexpr const char* kJournalBeingDeleted = "the USN journal is being deleted";
inline constexpr const char* kJournalEntryDeleted = "the requested USN journal entry has been deleted";
inline constexpr const char* kJournalIdMismatch =
    "saved journal position's journal id does not match the volume's current journal";

class UsnJournal {
public:
    // Opens the journal at its present end. Errors: kJournalNotActive, kJournalBeingDeleted, the
    // reader's texts, and "invalid USN journal record: " for a malformed $Max.
    static Result<UsnJournal> open(NtfsVolume& volume);

    const JournalState& state() const { return state_; }
    std::int64_t position() const { return position_; }

    // Moves to `usn` of the journal `journal_id`. Errors: kJournalIdMismatch, kJournalEntryDeleted
    // (purged), "invalid USN journal record: " (past the end, or not 8-byte aligned).
    Status seek(std::int64_t usn, std::uint64_t journal_id);

    // The records from the position to the end of its page (or of the journal).
    Result<UsnBatch> read_batch();

private:
    UsnJournal(NtfsVolume& volume, AttributeContent j, JournalState state)
        : volume_(&volume), j_(std::move(j)), state_(state), position_(state.next_usn) {}
    Status read_j(std::uint64_t offset, std::span<std::uint8_t> out);

    NtfsVolume* volume_;
    AttributeContent j_;
    JournalState state_;
    std::int64_t position_;
};

// Parses one record at the start of `record` (its length already checked to fit); none for a
// version this reader skips. Errors: "invalid USN journal record: " and the fault.
Result<std::optional<UsnChange>> parse_usn_record(Bytes record, std::int64_t expected_usn);

}  // namespace kestil::fast_index
