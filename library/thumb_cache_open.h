// Opening thumbs.db at start. The cache holds only what the photos give again, so a file that
// can never be opened (not a database, damaged, newer, a schema the steps cannot bring up to date)
// is set aside and a new one made: derived state never stops a start.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "library/db.h"

namespace kestil::db {

// Where a damaged cache is kept: beside it, under the name the options file uses for the same.
inline constexpr const char* kSetAsideSuffix = ".unreadable";

struct ThumbCacheOpen {
    Connection connection;
    // Set when the file found there was set aside: why it could not be opened, and where it went.
    std::optional<std::string> set_aside_reason;
    std::string set_aside_path;
};

// open_thumb_cache_db, and when that fails because of the file itself, the file (with its log) is
// renamed to `path` + kSetAsideSuffix, replacing an earlier one, and a new cache is made. Busy,
// I/O and space errors leave the file where it is and fail with their display text, as does a
// set-aside or a second open that fails.
Result<ThumbCacheOpen> open_thumb_cache_setting_aside(const std::string& path);

}  // namespace kestil::db
