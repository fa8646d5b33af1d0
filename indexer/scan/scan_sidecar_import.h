// Bringing the user's own data back from folder sidecars during a scan: star, rating, rotation,
// edit and tags of the listed folders are replaced by what each sidecar says, and face and
// automatic-tag results are restored where they still fit the file. A sidecar that is missing,
// unreadable or damaged changes nothing of its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_hooks.h"
#include "library/sqlite.h"

namespace kestil::indexer {

struct SidecarImportFolder {
    std::string folder_path;
    std::int64_t folder_id = 0;
    std::optional<std::int64_t> sidecar_time;  // ms since 1970; absent when there is no sidecar
};

struct SidecarImportReport {
    // Folders whose sidecar could not be imported, or one of whose automatic-tag entries could
    // not (kind sidecar, the error naming each such file and why); they keep their rows, their
    // user data and their stored sidecar time, so the next scan tries again. And folders some of
    // whose entries were not taken as they are, the rest imported (kind sidecar_entries: an edit
    // the edit commands refuse, a face record the library cannot hold, a person's name cut short;
    // one line per entry, naming its file).
    std::vector<FolderFailure> failures;
};

ScanResult<SidecarImportReport> sync_sidecar_into_db(db::Connection& library,
                                                     const std::vector<SidecarImportFolder>& folders,
                                                     SidecarSideImports* side_imports);

}  // namespace kestil::indexer
