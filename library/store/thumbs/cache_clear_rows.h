// What clearing the thumbnail cache reads and deletes: the files of managed media in library.db,
// a folder's managed flag, and the thumb, sprite and failure rows of a list of media in thumbs.db.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

// Receives (id, folder path, file name) of a media file.
using MediaFileRow = std::function<void(std::int64_t, const std::string&, const std::string&)>;

// Hands every media file of a managed folder to `row`. A column of an unexpected type ends the
// read with an error naming it.
db::SqlStatus for_each_managed_media_file(db::Connection& library, const MediaFileRow& row);

// The managed flag of folder `folder_id` (nothing when there is no such folder) and, when it is
// not 0, each media file of the folder handed to `row`, all in one snapshot: the flag's statement
// stays open while the files are read.
db::SqlResult<std::optional<std::int64_t>> managed_folder_files(db::Connection& library, std::int64_t folder_id,
                                                                const MediaFileRow& row);

// Deletes the thumb, sprite and failure rows of `ids` through a temporary list of them, inside the
// caller's transaction.
db::SqlStatus delete_cache_rows(db::Connection& thumbs, std::span<const std::int64_t> ids);

}  // namespace kestil::store::thumbs
