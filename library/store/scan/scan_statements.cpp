// The scan's connections: its writer settings and the version check of its row cache.
#include "library/store/scan/scan_statements.h"

#include <sqlite3.h>

#include "library/store/connection_sql.h"

namespace kestil::store::scan {

// Sets up the scan's library connection and reads from it the version number and file name that
// the scan needs.
db::SqlStatus use_scan_writer_settings(db::Connection& library) {
    return library.exec(store::connection::sql::kScanWriterPragmas);
}

db::SqlResult<std::int64_t> data_version(ScanStatements& s) {
    auto st = s.library.get(store::connection::sql::kDataVersion);
    if (!st) return err(st.error());
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(db::SqliteError{SQLITE_ERROR, "PRAGMA data_version returned no row"});
    // The value is copied out before the reset, which ends the row.
    const std::int64_t v = (*st)->column_int(0);
    (*st)->reset();
    return v;
}

// A null name from SQLite becomes an empty string, the same result as for an in-memory database.
std::string library_file(const ScanStatements& s) {
    const char* file = sqlite3_db_filename(s.library.connection().handle(), "main");
    return file ? std::string(file) : std::string();
}

}  // namespace kestil::store::scan
