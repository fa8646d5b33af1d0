// FaceStore plumbing: the recompute of several persons, and the upkeep of the candidate set.
#include "analysis/faces/people/face_store.h"

namespace kestil::people {

// Recomputes centroids person by person, stopping at the first failure, and keeps the candidate
// set in memory in step with the database. The set is reloaded unless the data version and the
// change count both equal those seen at the last load.
FaceStore::FaceStore(db::Connection& connection) : tables_(connection) {}

db::SqlStatus FaceStore::recompute_all(const std::vector<std::int64_t>& person_ids) {
    for (auto id : person_ids) {
        if (auto r = recompute_centroid(id); !r) return err(r.error());
    }
    return {};
}

db::SqlStatus FaceStore::ensure_candidates() {
    auto version = tables_.data_version();
    if (!version) return err(version.error());
    const std::int64_t changes = tables_.total_changes();
    if (candidates_valid_ && *version == seen_data_version_ && changes == seen_total_changes_) return {};

    // Cleared first, so that a failed read leaves a set the next call reloads.
    candidates_valid_ = false;
    candidates_.clear();
    auto rows = tables_.match_candidates();
    if (!rows) return err(rows.error());
    for (auto& row : *rows) candidates_.upsert({row.id, row.named, row.eligible, row.bytes, std::move(row.centroid)});
    candidates_valid_ = true;
    seen_data_version_ = *version;
    seen_total_changes_ = changes;
    return {};
}

void FaceStore::note_own_writes_done() {
    // An invalid set is left alone, as it will be reloaded anyway.
    if (candidates_valid_) seen_total_changes_ = tables_.total_changes();
}

}  // namespace kestil::people
