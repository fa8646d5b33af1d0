// Typed reads and writes of the auto-tag tables (auto_tag_scan, auto_tag): a photo's saved result or
// failure, the look-ups that choose photos for a scan, the sidecar snapshot and its import, the
// review, the review dialog's counts. Each function prepares, binds, steps and reads its own
// statements (auto_tag_sql.h) on the caller's connection.
//
// None takes a lock or opens a transaction: the functions that write several rows say that they run
// inside the caller's transaction. Input is checked by the callers (analysis/tags) before any of
// these runs; a column of another type than its field fails the read (auto_tag_rows.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/sqlite.h"
#include "library/store/auto_tags/auto_tag_rows.h"

namespace kestil::store::auto_tags {

// A result to save or a failure to record: the file state it belongs to and the scan key it was
// made with.
struct ScanTarget {
    std::int64_t media_id = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string model_key;
    std::int64_t vocab_rev = 0;
};

// One proposed concept and its score.
struct TagScore {
    std::string_view concept_id;
    float score = 0;
};

// One tag of a photo with its review status as stored ("suggested", "accepted", "rejected").
struct TagRow {
    std::string concept_id;
    float score = 0;
    std::string status;
};

// One tag a sidecar brings back.
struct ImportedTag {
    std::string_view concept_id;
    float score = 0;
    std::string_view status;
};

// One photo that an auto-tag scan may analyse.
struct TargetPhoto {
    std::int64_t media_id = 0;
    std::string folder;  // the folder's path as the scan stored it
    std::string file_name;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool mtime_precise = false;  // the index holds the nanoseconds
};

// --- Results ---

// Inside the caller's transaction: false (nothing written) when the media row is missing,
// unmanaged, a duplicate or of another file state. Otherwise the complete scan row with `embedding`
// (NULL without one) and the candidates as suggestions, and true. A scan row of the same file state
// (either state) keeps the review: candidates already present keep their status and take the new
// score, and of the earlier suggestions only those proposed again stay. Without such a row every
// earlier tag of the media goes first.
db::SqlResult<bool> write_scan_result(db::Connection& conn, const ScanTarget& target,
                                      std::optional<std::span<const std::uint8_t>> embedding,
                                      std::span<const TagScore> candidates);

// Turns the media's scan row into an error row, only while the media row has the target's file
// state (managed, no duplicate), never over a complete row of the same size and time. True when a
// row was written.
db::SqlResult<bool> write_scan_error(db::Connection& conn, const ScanTarget& target, std::string_view error_text);

// The media's current complete scan (no duplicate), if any.
db::SqlResult<std::optional<ScanKey>> read_current_scan(db::Connection& conn, std::int64_t media_id);

// The error text recorded for exactly the target's file state and scan key while the media row
// still has it.
db::SqlResult<std::optional<std::string>> read_scan_error(db::Connection& conn, const ScanTarget& target);

// The file state of the media's scan row in either state.
db::SqlResult<std::optional<FileState>> read_stored_scan_state(db::Connection& conn, std::int64_t media_id);

// --- Sidecar snapshot and import ---

// The media's current complete scan, duplicates included.
db::SqlResult<std::optional<ScanKey>> read_snapshot_scan(db::Connection& conn, std::int64_t media_id);
// Every tag of the media by concept id.
db::SqlResult<std::vector<TagRow>> read_snapshot_tags(db::Connection& conn, std::int64_t media_id);

// Inside the caller's transaction: when the media row (managed, duplicates allowed) has the scan's
// file state, its scan row and tags are replaced by these, and true. False, nothing written,
// otherwise. The stored embedding survives only over a complete row of the same file state and
// model key.
db::SqlResult<bool> write_imported_scan(db::Connection& conn, std::int64_t media_id, const ScanKey& scan,
                                        std::span<const ImportedTag> tags);

// --- Review ---

// One tag of a reviewable photo takes `status`; true when exactly one row changed (also when it
// already had the status).
db::SqlResult<bool> write_tag_status(db::Connection& conn, std::int64_t media_id, std::string_view concept_id,
                                     std::string_view status);

// Every reviewable suggested tag of these photos takes `status`; one statement per chunk of ids.
// The rows changed.
db::SqlResult<std::uint64_t> write_suggestions_status(db::Connection& conn, std::span<const std::int64_t> media_ids,
                                                      std::string_view status);

// --- The review dialog and the scan's choice of photos ---

// Over distinct media ids, chunk by chunk: `scans` gets each (state, count) of their current scans,
// then `tags` each (status, count) of their tags with a current complete scan.
db::SqlStatus count_states(db::Connection& conn, std::span<const std::int64_t> media_ids,
                           const std::function<void(std::string_view state, std::uint64_t count)>& scans,
                           const std::function<void(std::string_view status, std::uint64_t count)>& tags);

// The photos among distinct media ids that an auto-tag scan may analyse (managed, no duplicate), in
// chunks of ids in the given order; by folder sort key, capture time and id within a chunk.
db::SqlResult<std::vector<TargetPhoto>> read_target_photos(db::Connection& conn, std::span<const std::int64_t> media_ids);

}  // namespace kestil::store::auto_tags
