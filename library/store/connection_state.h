// What a connection can say about itself: the commits it has seen, the file it reads, whether it is
// inside a transaction. Readers that spread one read over several connections check with these
// that all of them see one state of the database.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/sqlite.h"

namespace kestil::store::connection {

// PRAGMA data_version: changes whenever another connection commits.
db::SqlResult<std::int64_t> data_version(db::Connection& conn);

// The path of the connection's main database; empty for an in-memory or temporary one.
std::string_view database_file(const db::Connection& conn);

// Whether a transaction is open on the connection.
bool in_transaction(const db::Connection& conn);

}  // namespace kestil::store::connection
