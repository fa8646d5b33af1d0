// The options record's table: one row (id 1) of table `preferences` in the options database,
// holding the options as JSON text.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "library/sqlite.h"

namespace kestil::store::preferences {

// The stored text of row 1, or none when the table has no such row. Opens `options_db` read-only.
// Errors are the database's text, or "the stored options are not text".
Result<std::optional<std::string>> read_preferences_text(const std::string& options_db);

// Creates the table when needed and replaces row 1 with `text`, in one transaction.
db::SqlStatus write_preferences_text(const std::string& options_db, const std::string& text);

}  // namespace kestil::store::preferences
