// The write pattern shared by the writers of photo user data (rating, star, tags, rotation): the
// ids are grouped by folder, each folder's sidecar is rewritten once, then every row changes in one
// transaction under the library writer lock. A folder whose sidecar fails is still changed in the
// database and its path is returned; its recorded sidecar time stays as it was, so the next scan
// reads the sidecar back. The caller holds the edit-operation lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "library/store/media/user_data_rows.h"
#include "userdata/sidecar/update.h"

namespace kestil::user_data {

// The media of one folder that one call changes, in the order in which the ids were given
// (an id given twice appears twice).
struct FolderBatch {
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::vector<std::pair<std::int64_t, std::string>> members;  // (media id, file name)

    std::vector<std::string> file_names() const;
};

// Looks each id up in a managed folder and groups the found ones by (folder id, path), ordered by
// folder id and then by the path's bytes. Ids without such a row are skipped; a database error is
// the error.
db::SqlResult<std::vector<FolderBatch>> group_by_folder(db::Connection& conn, const std::vector<std::int64_t>& ids);

struct WriteSteps {
    // Rewrites one folder's sidecar.
    std::function<sidecar::SidecarResult<sidecar::SidecarTime>(const FolderBatch&)> write_sidecar;
    // What every member's row gets.
    store::media::UserDataChange row_change;
};

// Opens library.db read-write, groups, writes the sidecars, then runs one transaction. Returns the
// paths of the folders whose sidecar failed, in batch order.
Result<std::vector<std::string>> write_user_data(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                                 const WriteSteps& steps);

}  // namespace kestil::user_data
