// Statements on table folder for the commands.
#include "library/store/folders/folder_rows.h"

#include "library/column_read.h"

namespace kestil::store::folders {

// Reads table folder through statements prepared on the caller's connection and stepped until
// Done. A failed step ends the read with an error, so rows gathered before it are dropped and a
// caller does not get a partial list. The full listing checks the type of each path and gives
// errors as plain text, while the managed reads skip that check and hand on the database's own
// error.
Result<std::vector<std::string>> folder_paths(db::Connection& conn) {
    auto st = conn.prepare("SELECT path FROM folder ORDER BY path");
    if (!st) return err(st.error().text());
    std::vector<std::string> paths;
    while (true) {
        auto step = st->step();
        if (!step) return err(step.error().text());
        if (*step == db::Step::Done) break;
        auto path = db::read_text(*st, 0, db::FixedWords{"folder path is not text"});
        if (!path) return err(std::move(path).error().message);
        paths.push_back(std::move(path).value());
    }
    return paths;
}

db::SqlResult<std::vector<FolderPath>> managed_folders(db::Connection& conn) {
    auto st = conn.prepare("SELECT id, path FROM folder WHERE managed = 1");
    if (!st) return err(std::move(st).error());
    std::vector<FolderPath> out;
    for (;;) {
        auto step = st->step();
        if (!step) return err(std::move(step).error());
        if (*step == db::Step::Done) break;
        out.push_back(FolderPath{st->column_int(0), st->column_text(1)});
    }
    return out;
}

db::SqlResult<std::optional<std::string>> managed_folder_path(db::Connection& conn, std::int64_t folder_id) {
    auto st = conn.prepare("SELECT path FROM folder WHERE id = ?1 AND managed = 1");
    if (!st) return err(std::move(st).error());
    st->bind(1, folder_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    // Done on the first step covers both an unknown id and a folder that is not managed, as the
    // WHERE clause drops either.
    if (*step == db::Step::Done) return std::optional<std::string>();
    return std::optional<std::string>(st->column_text(0));
}

}  // namespace kestil::store::folders
