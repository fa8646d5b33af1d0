// The options database: one table `preferences` with one row (id 1) holding the whole record as
// compact JSON. Every call opens its own connection and closes it before returning.
#pragma once

#include <string>
#include <string_view>

#include "app/options/app_options.h"
#include "common/result.h"

namespace kestil::app {

inline constexpr const char* kOptionsFileName = "options.db";

std::string options_db_path(std::string_view data_dir);

// Reads the stored record read-only (a missing file is not created). No row gives the
// defaults. Records of older versions are upgraded and unknown display words repaired; the
// result always passes validate_app_options. Errors: the database, JSON reader or validation
// message, unchanged.
Result<AppOptions> load_app_options(const std::string& path);

// What can still be used of a stored record that load_app_options refused: the members that
// read, upgraded and repaired like a load, with every refused field back at its default.
// Anything unreadable gives the defaults. The result always passes validate_app_options.
AppOptions recover_app_options(const std::string& path);

// Validates, then writes the record as the one row in one transaction. On failure the
// previous row is kept. A file that is not a database (or is corrupt) would refuse every
// save forever: it is first copied aside with keep_options_file_copy, then replaced.
Status save_app_options(std::string_view data_dir, const AppOptions& options);

// Copies the options file (with its rollback journal, if any) to "<path>.unreadable", or
// "<path>.unreadable-N" when that name holds other bytes; an existing copy with the same
// bytes is reused. Returns the copy's path.
Result<std::string> keep_options_file_copy(const std::string& path);

}  // namespace kestil::app
