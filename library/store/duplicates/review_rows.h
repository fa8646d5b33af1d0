// The rows the duplicate statements yield, and their readers. A column of the wrong type, a NULL
// where a value is required, or a number that does not fit its field is an error of the read;
// nothing is truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::duplicates {

// One media row as the review reads it (sql::review_rows).
struct ReviewRow {
    std::int64_t id = 0;
    std::string filename;
    std::string folder;  // the folder's path as the scan stored it
    std::int32_t kind = 0;
    std::int64_t size = 0;
    bool annotated = false;
    bool operator==(const ReviewRow&) const = default;
};

db::SqlResult<ReviewRow> read_review_row(const db::Statement& st);

// One original that a new file may link to (sql::link_originals).
struct OriginalRow {
    std::string folder;
    std::string filename;
    std::int64_t size = 0;
};

db::SqlResult<OriginalRow> read_original_row(const db::Statement& st);

// One media row as an action removes it (sql::action_row).
struct ActionRow {
    std::int64_t id = 0;
    std::string filename;
    std::string folder;
    bool managed = false;  // the folder's managed column is 1
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;
};

db::SqlResult<ActionRow> read_action_row(const db::Statement& st);

}  // namespace kestil::store::duplicates
