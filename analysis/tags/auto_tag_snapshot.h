// A photo's auto-tag result as its folder's sidecar keeps it (AutoTagSnapshot), built from the tables
// for the sidecar writer and taken back into the tables when a scan meets it, so a rebuilt library
// gets the tags and their review without a new analysis. The snapshot carries no embedding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "userdata/sidecar/import.h"
#include "userdata/sidecar/records.h"

namespace kestil::tags {

// Oldest vocabulary revision an import accepts; suggestions of an older one than the current are
// dropped, their accepted and rejected tags kept.
inline constexpr std::int64_t kOldestImportedRevision = 1;

// The media's current complete scan (duplicates included) with all its tags by concept id; none
// without such a scan. Tags of an unknown status are left out.
db::DbResult<std::optional<sidecar::AutoTagSnapshot>> auto_tag_sidecar_snapshot(db::Connection& conn,
                                                                                std::int64_t media_id);

// Replaces the media's scan row and tags with the snapshot's, in one transaction, when the media row
// (managed, duplicates allowed) has the snapshot's file state: true. False, nothing written, for
// another file state or a media row that is missing or unmanaged. The stored embedding survives only
// over a complete row of the same file state and model key. Bad input: the invalid-input error.
db::DbResult<bool> import_auto_tags_from_sidecar(db::Connection& conn, std::int64_t media_id,
                                                 const sidecar::AutoTagSnapshot& snapshot);

// The scan's hook: one import. Its error names the file and why (a bad model key or
// revision, a score out of range, a concept the catalogue lacks or repeats, or the
// database's own text), in the process locale.
Status import_sidecar_auto_tags(db::Connection& library, const sidecar::AutoTagImport& entry);

// Writes the current snapshots of `media_ids` into their folders' sidecars (media without one are
// passed over). Returns the folders whose sidecar could not be written, sorted; an error when the
// database fails, before any sidecar is written. Callers hold auto_tag_update_lock().
Result<std::vector<std::string>> persist_auto_tag_snapshots(const DataPaths& paths,
                                                           const std::vector<std::int64_t>& media_ids);

}  // namespace kestil::tags
