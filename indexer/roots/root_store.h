// The root list in its two stored copies, roots.json and table `root` of library.db: loading
// merges them (the file wins for every root it lists), saving rewrites both and recomputes which
// folder rows belong to the managed library.
#pragma once

#include <utility>
#include <vector>

#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "library/db.h"

namespace kestil::roots {

// The file's roots as written, then the table's rows (in id order) that name a folder the file
// does not, all sorted by key. A missing, unreadable or malformed roots.json contributes nothing
// and is not reported; only a database failure (open, query, a row whose policy is not an
// integer) fails the load.
Result<std::vector<RootSetting>> load_roots(const DataPaths& paths);

// Stores `settings`: paths made canonical (a path that cannot be is refused before anything is
// written), the first of several entries for one folder kept, the list sorted. roots.json is
// replaced atomically; then, under the library writer lock and in one transaction, table `root`
// is rebuilt, every folder that a root governs gets `managed` from its governing policy
// (excluded 0, else 1; folders no root governs keep theirs) and duplicate links are repaired.
// When the database step fails nothing of it is committed and roots.json is put back as it was
// (removed when there was none). Only `managed` and `duplicate_of` change in table rows: no media,
// folder or user data is removed. A root that stays in the list keeps the volume its last good
// scan recorded. Calls are serialised against each other.
Status save_roots(const DataPaths& paths, std::vector<RootSetting> settings);

// The canonical, de-duplicated, sorted list that save_roots would store.
Result<std::vector<RootSetting>> canonical_root_list(std::vector<RootSetting> settings);

}  // namespace kestil::roots
