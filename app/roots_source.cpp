// Reading the roots from library.db.
#include "app/roots_source.h"

#include <algorithm>

#include "library/schema.h"

namespace kestil::app {

// Reads the root table in one pass, maps each row's policy number to a RootPolicy and returns the
// whole list. The first failing step or invalid row ends the load with an error, so no partial
// list gets out.
Result<std::vector<RootSetting>> load_roots_from_table(const db::DataPaths& paths) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto st = conn->prepare("SELECT path, policy FROM root ORDER BY id");
    if (!st) return err(st.error().text());
    std::vector<RootSetting> roots;
    while (true) {
        auto step = st->step();
        if (!step) return err(step.error().text());
        if (*step == db::Step::Done) break;
        // The type is checked before the read because SQLite converts silently: a NULL policy
        // would read as 0 and count as Excluded.
        if (st->is_null(0) || sqlite3_column_type(st->handle(), 1) != SQLITE_INTEGER)
            return err("root row has an invalid path or policy");
        std::int64_t code = st->column_int(1);
        RootPolicy policy = code == 0 ? RootPolicy::Excluded : code == 1 ? RootPolicy::Once : RootPolicy::Always;
        roots.push_back({st->column_text(0), policy});
    }
    // Rows arrive in id order, and the stable sort keeps that order among equal paths.
    std::stable_sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return roots;
}

}  // namespace kestil::app
