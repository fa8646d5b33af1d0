// Reads of table `folder` that the commands need: every folder path, the managed folders, and
// one managed folder's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/sqlite.h"

namespace kestil::store::folders {

// Every folder's path, in path order. A path that is not text ends the read ("folder path is not
// text"); other errors are the database's text.
Result<std::vector<std::string>> folder_paths(db::Connection& conn);

struct FolderPath {
    std::int64_t id = 0;
    std::string path;
};

// The managed folders (managed = 1), in table order.
db::SqlResult<std::vector<FolderPath>> managed_folders(db::Connection& conn);

// The path of folder `folder_id` when it is managed; nothing otherwise.
db::SqlResult<std::optional<std::string>> managed_folder_path(db::Connection& conn, std::int64_t folder_id);

}  // namespace kestil::store::folders
