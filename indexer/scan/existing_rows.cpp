// The change test (size, whole seconds and nanoseconds of mtime).
#include "indexer/scan/existing_rows.h"

namespace kestil::indexer {

// Matched rows are taken out of `map`, so the rows left in it afterwards had no record here. A
// second record with the same filename would count as new.
std::vector<KeptRecord> classify_folder_records(std::vector<FileRecord> records, ExistingRowMap& map,
                                                const StoredThisScan& stored_this_scan, std::int64_t folder_id,
                                                bool detect_duplicates, const CopyLinkStands& link_stands) {
    std::vector<KeptRecord> kept;
    for (auto& r : records) {
        auto it = map.find(r.filename);
        if (it == map.end()) {
            kept.push_back(KeptRecord{std::move(r), true});
            continue;
        }
        // Copied because the erase invalidates `it`.
        const ExistingRow d = it->second;
        map.erase(it);
        const bool same_size_and_seconds = d.size == r.size && d.mtime == r.mtime;
        const bool same_ns = d.mtime_ns && r.mtime_ns && *d.mtime_ns == *r.mtime_ns;
        const bool stored_now = stored_this_scan.count({folder_id, r.filename}) > 0;

        // Without stored nanoseconds, equality can't be proven, so the record is normally kept.
        // Size 10 and mtime 100 on both sides, with nanoseconds only in the record, gives an
        // update that keeps the appearance.
        if (!d.mtime_ns) {
            if (stored_now && same_size_and_seconds && !r.mtime_ns) continue;
            r.keep_appearance = same_size_and_seconds;
            if (!same_size_and_seconds) r.duplicate_recheck = false;
            kept.push_back(KeptRecord{std::move(r), false});
            continue;
        }
        if (stored_now && same_size_and_seconds && same_ns) continue;
        r.keep_appearance = false;
        r.duplicate_recheck = false;
        if (same_size_and_seconds && same_ns) {
            // An unchanged file is dropped unless its row is marked as a duplicate and detection
            // is on; then it is rechecked, unless `link_stands` confirms the link.
            if (!(detect_duplicates && d.duplicate_of)) continue;
            if (link_stands && link_stands(r.filename, *d.duplicate_of)) continue;
            r.keep_appearance = true;
            r.duplicate_recheck = true;
        }
        kept.push_back(KeptRecord{std::move(r), false});
    }
    return kept;
}

}  // namespace kestil::indexer
