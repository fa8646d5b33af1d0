// Connection state.
#include "library/store/connection_state.h"

#include "library/store/connection_sql.h"

namespace kestil::store::connection {

db::SqlResult<std::int64_t> data_version(db::Connection& conn) { return conn.query_int(sql::kDataVersion); }

std::string_view database_file(const db::Connection& conn) {
    // SQLite owns this string, so the view must not outlive the connection. A null pointer cannot
    // be made into a string_view, hence the test.
    const char* file = sqlite3_db_filename(conn.handle(), "main");
    return file ? std::string_view(file) : std::string_view();
}

// SQLite leaves autocommit mode from BEGIN until COMMIT or ROLLBACK.
bool in_transaction(const db::Connection& conn) { return !sqlite3_get_autocommit(conn.handle()); }

}  // namespace kestil::store::connection
