// Schemas of library.db and thumbs.db as ordered migration steps, and their openers.
#pragma once

#include <string>

#include "library/db.h"

namespace kestil::db {

const MigrationList& library_migrations();      // 15 steps
const MigrationList& thumb_cache_migrations();  // 6 steps

DbResult<Connection> open_library_db(const std::string& path);
DbResult<Connection> open_thumb_cache_db(const std::string& path);

}  // namespace kestil::db
