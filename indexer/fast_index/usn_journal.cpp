// Reading the change journal from the volume.
#include "indexer/fast_index/usn_journal.h"

#include <cstring>

#include "indexer/fast_index/directory_index.h"
#include "indexer/fast_index/utf16_names.h"

namespace kestil::fast_index {

namespace {

// Finds the volume's change journal, takes a snapshot of its bounds and decodes its records page
// by page. Opening leaves the position at the end, so a caller seeks to a saved USN first and then
// repeats read_batch until it reports the end. The bounds are taken once, at opening: changes
// written later are seen only by opening the journal again. The journal keeps a plain pointer to
// the volume, which must outlive it.
constexpr std::uint16_t kVolumeDeleteUsnUnderway = 0x0010;
// The first USN is the last field read from $Max, 8 bytes at offset 24, so 32 bytes are needed.
constexpr std::size_t kMaxSize = 32;
// The name offset field, 2 bytes at 58, ends the fixed part; in version 3 it sits at 74, which
// gives 76.
constexpr std::size_t kV2Header = 60;
constexpr std::size_t kV3Header = 76;
// Keeps the cast of the $J size to a signed USN positive and leaves room to add a page without
// overflow.
constexpr std::int64_t kMaxUsn = std::int64_t{1} << 62;

Err<std::string> bad_record(const std::string& what) { return err("invalid USN journal record: " + what); }

// Volume information that is absent, not resident or too short to hold the flags at offset 10
// counts as no deletion under way; only a failed read is an error.
Result<bool> journal_being_deleted(NtfsVolume& volume) {
    auto info = volume.find_attribute(kVolumeRecord, kVolumeInformation, "");
    if (!info) return err(std::move(info).error());
    if (!*info || !(*info)->resident || (*info)->value.size() < 12) return false;
    return (le16((*info)->value, 10) & kVolumeDeleteUsnUnderway) != 0;
}

}  // namespace

// Needs at least 8 bytes, for the length and version fields; read_batch passes a span of exactly
// the record's length.
Result<std::optional<UsnChange>> parse_usn_record(Bytes r, std::int64_t expected_usn) {
    const std::uint32_t length = le32(r, 0);
    const std::uint16_t major = le16(r, 4);
    // Decided before the header check, because the header size is known only for versions 2 and 3.
    if (major != 2 && major != 3) return std::optional<UsnChange>{};
    const std::size_t header = major == 2 ? kV2Header : kV3Header;
    // The fixed offsets read below all lie within the header, so this must come before them.
    if (length < header) return bad_record("record shorter than its header");
    UsnChange c;
    c.major_version = major;
    std::size_t name_length_at = 0;
    if (major == 2) {
        c.parent_low = le64(r, 16);
        c.usn = static_cast<std::int64_t>(le64(r, 24));
        c.reason = le32(r, 40);
        name_length_at = 56;
    } else {
        // Version 3 file ids take 16 bytes instead of 8: the parent moves from 16 to 24 behind the
        // longer file id, and the fields after the parent move by 16.
        c.parent_low = le64(r, 24);
        c.parent_high = le64(r, 32);
        c.usn = static_cast<std::int64_t>(le64(r, 40));
        c.reason = le32(r, 56);
        name_length_at = 72;
    }
    const std::uint16_t name_length = le16(r, name_length_at);
    const std::uint16_t name_offset = le16(r, name_length_at + 2);
    // The name must be whole UTF-16 units, start after the fixed fields and end within the record:
    // in version 2 a 10-byte name at offset 60 needs a length of at least 70.
    if (name_length % 2 != 0 || name_offset < header || !fits(length, name_offset, name_length))
        return bad_record("file name lies outside the record");
    // A USN is the record's byte offset in $J, so a different value means these bytes were not
    // written for this place.
    if (c.usn != expected_usn) return bad_record("USN does not match its position");
    c.name = utf16_to_utf8_lossy(r.subspan(name_offset, name_length));
    return std::optional<UsnChange>(std::move(c));
}

Result<UsnJournal> UsnJournal::open(NtfsVolume& volume) {
    auto extend = volume.read_record(kExtendRecord);
    if (!extend) return err(std::move(extend).error());
    if (!extend->valid || !extend->view.in_use() || !extend->view.is_folder()) return err(kJournalNotActive);
    auto reference = find_in_directory(volume, kExtendRecord, "$UsnJrnl");
    if (!reference) return err(std::move(reference).error());
    if (!*reference) return err(kJournalNotActive);
    const std::uint64_t number = record_number_of(**reference);
    if (number >= volume.record_count() || !volume.in_bitmap(number)) return err(kJournalNotActive);
    auto record = volume.read_record(number);
    if (!record) return err(std::move(record).error());
    // The sequence number changes when a record is reused, so a mismatch means the directory entry
    // points at an earlier use of this record.
    if (!record->valid || !record->view.in_use() || record->view.sequence != sequence_of(**reference))
        return err(kJournalNotActive);
    auto deleting = journal_being_deleted(volume);
    if (!deleting) return err(std::move(deleting).error());
    if (*deleting) return err(kJournalBeingDeleted);

    auto max = volume.find_attribute(number, kData, "$Max");
    if (!max) return err(std::move(max).error());
    auto j = volume.find_attribute(number, kData, "$J");
    if (!j) return err(std::move(j).error());
    if (!*max || !*j) return err(kJournalNotActive);
    auto max_bytes = read_attribute_value(volume, **max, 4096);
    if (!max_bytes) return err(std::move(max_bytes).error());
    if (max_bytes->size() < kMaxSize) return bad_record("$Max is too short");
    JournalState state;
    state.journal_id = le64(*max_bytes, 16);
    state.first_usn = static_cast<std::int64_t>(le64(*max_bytes, 24));
    // Offsets in $J are USNs, so the stream's size is the USN the next record will get.
    const std::uint64_t size = (*j)->size();
    if (size > static_cast<std::uint64_t>(kMaxUsn)) return bad_record("$J is too large");
    state.next_usn = static_cast<std::int64_t>(size);
    // Equal bounds are accepted: the journal is then empty.
    if (state.first_usn < 0 || state.first_usn > state.next_usn) return bad_record("first USN lies outside $J");
    return UsnJournal(volume, std::move(**j), state);
}

// The id is tested first because USNs of different journals cannot be compared. A refused seek
// leaves the position as it was; seeking to next_usn itself is allowed, and the next batch is then
// empty and at the end.
Status UsnJournal::seek(std::int64_t usn, std::uint64_t journal_id) {
    if (journal_id != state_.journal_id) return err(kJournalIdMismatch);
    if (usn < state_.first_usn) return err(kJournalEntryDeleted);
    if (usn > state_.next_usn) return bad_record("position lies past the journal's end");
    if (usn % 8 != 0) return bad_record("position is not 8-byte aligned");
    position_ = usn;
    return {};
}

Status UsnJournal::read_j(std::uint64_t offset, std::span<std::uint8_t> out) {
    // A resident stream has its bytes already in memory; otherwise they are read from the volume
    // through the stream.
    if (j_.resident) {
        if (!fits(j_.value.size(), offset, out.size())) return err("io error: read past the end of $J");
        std::memcpy(out.data(), j_.value.data() + offset, out.size());
        return {};
    }
    return j_.stream.read(volume_->source(), offset, out);
}

// The position moves only after the whole page has been parsed, so after an error it still stands
// at the start of the failed batch. A batch may hold no changes without being at the end, so
// callers must test at_end and not the number of changes.
Result<UsnBatch> UsnJournal::read_batch() {
    UsnBatch batch;
    if (position_ >= state_.next_usn) {
        batch.at_end = true;
        return batch;
    }
    // Position 5000 lies in page 1, so the read ends at 8192, or at 6000 if next_usn is 6000.
    const std::int64_t page_end = std::min<std::int64_t>((position_ / kJournalPage + 1) * kJournalPage, state_.next_usn);
    std::vector<std::uint8_t> page(static_cast<std::size_t>(page_end - position_));
    if (auto s = read_j(static_cast<std::uint64_t>(position_), page); !s) return err(std::move(s).error());
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t left = page.size() - at;
        const std::uint32_t length = left >= 4 ? le32(page, at) : 0;
        if (length == 0) break;  // the rest of the page is padding
        // Checked before the record is cut out, so that the subspan stays within the page and each
        // step moves forward by a multiple of 8.
        if (left < 8 || length < 8 || length % 8 != 0 || length > left)
            return bad_record("record length " + std::to_string(length) + " at USN " +
                              std::to_string(position_ + static_cast<std::int64_t>(at)));
        auto change = parse_usn_record(Bytes(page).subspan(at, length), position_ + static_cast<std::int64_t>(at));
        if (!change) return err(std::move(change).error());
        if (*change) batch.changes.push_back(std::move(**change));
        at += length;
    }
    // Skips the padding too, so the next batch starts on a page boundary or at the journal's end.
    position_ = page_end;
    batch.at_end = position_ >= state_.next_usn;
    return batch;
}

}  // namespace kestil::fast_index
