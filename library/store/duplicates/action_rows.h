// The media rows that actions and removals of media items read before they touch a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/sqlite.h"
#include "library/store/duplicates/review_rows.h"

namespace kestil::store::duplicates {

// Media `id` as an action removes it (sql::action_row); nothing without a row.
db::SqlResult<std::optional<ActionRow>> action_row(db::Connection& conn, std::int64_t id);

struct RemovalLocation {
    std::string folder;  // the folder's path as stored
    std::string filename;
};

// Where media `id` lies, when it is a photo or a video of a managed folder (sql::removal_path);
// nothing otherwise.
db::SqlResult<std::optional<RemovalLocation>> removal_location(db::Connection& conn, std::int64_t id);

}  // namespace kestil::store::duplicates
