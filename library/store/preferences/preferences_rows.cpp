// Statements on table preferences.
#include "library/store/preferences/preferences_rows.h"

#include "library/column_read.h"

namespace kestil::store::preferences {

// Opening read-only does not create anything, so a missing database file is an error, and so is a
// missing table, which makes the prepare fail. Only a table without row 1 gives none.
Result<std::optional<std::string>> read_preferences_text(const std::string& options_db) {
    auto conn = db::Connection::open(options_db, SQLITE_OPEN_READONLY);
    if (!conn) return err(conn.error().message);
    auto st = conn->prepare("SELECT json FROM preferences WHERE id = 1");
    if (!st) return err(st.error().message);
    auto step = st->step();
    if (!step) return err(step.error().message);
    if (*step == db::Step::Done) return std::optional<std::string>{};
    auto text = db::read_text(*st, 0, db::FixedWords{"the stored options are not text"});
    if (!text) return err(std::move(text).error().message);
    return std::optional<std::string>{std::move(text).value()};
}

db::SqlStatus write_preferences_text(const std::string& options_db, const std::string& text) {
    auto conn = db::Connection::open(options_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return err(conn.error());
    if (auto b = conn->exec("BEGIN DEFERRED"); !b) return b;
    // Ends the open transaction and passes on the error that led here. The result of the rollback
    // is dropped so that it cannot hide that first error.
    auto fail = [&](db::SqliteError e) -> db::SqlStatus {
        (void)conn->exec("ROLLBACK");
        return err(std::move(e));
    };
    // The CHECK on id keeps the table to a single row.
    if (auto c = conn->exec("CREATE TABLE IF NOT EXISTS preferences ("
                            "id INTEGER PRIMARY KEY CHECK (id = 1), "
                            "json TEXT NOT NULL)");
        !c)
        return fail(c.error());
    // The first save inserts row 1; later saves conflict on id 1 and replace its json in place.
    auto st = conn->prepare(
        "INSERT INTO preferences (id, json) VALUES (1, ?1) "
        "ON CONFLICT(id) DO UPDATE SET json = excluded.json");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(text));
    auto step = st->step();
    if (!step) return fail(step.error());
    // An upsert without RETURNING finishes at its first step, so a row here is treated as misuse
    // and rolled back.
    if (*step == db::Step::Row) return fail(db::SqliteError{SQLITE_MISUSE, "the options upsert returned rows"});
    *st = db::Statement{};  // finalised before the commit
    if (auto c = conn->exec("COMMIT"); !c) return fail(c.error());
    return {};
}

}  // namespace kestil::store::preferences
