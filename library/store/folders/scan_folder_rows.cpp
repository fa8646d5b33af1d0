// The scan's folder rows, through kept statements where the scan runs them per folder.
#include "library/store/folders/scan_folder_rows.h"

#include <limits>

#include "library/column_read.h"
#include "library/db.h"
#include "library/store/folders/folder_sql.h"

namespace kestil::store::folders {

namespace {
// Looks up and registers folder rows for a scan, and refreshes their sort keys. Functions taking a
// StatementCache reuse its prepared statements across folders, so they copy the columns out and
// reset a statement after reading its row. The Connection overloads wrap a cache of their own
// around the same code. Registration takes the writer lock just when it has to write, while the
// sort key refresh leaves locking and the transaction to its caller.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

// An empty optional means that no row has this path, which is not an error. The path is compared
// exactly as given, so it has to be spelled as it was stored.
db::SqlResult<std::optional<std::int64_t>> find_folder_id(db::StatementCache& library, const std::string& folder_path) {
    auto find = library.get(sql::kFolderIdByPath);
    if (!find) return err(find.error());
    (*find)->bind(1, folder_path);
    auto step = (*find)->step();
    if (!step) return err(step.error());
    std::optional<std::int64_t> id;
    if (*step == db::Step::Row) {
        auto v = db::read_int(**find, 0, kMin, kMax);
        if (!v) return err(std::move(v).error());
        id = *v;
    }
    (*find)->reset();
    return id;
}

// The cache lives for this one call, so the statement is prepared each time; a loop over folders
// should hold its own cache and use the other overload.
db::SqlResult<std::optional<std::int64_t>> find_folder_id(db::Connection& library, const std::string& folder_path) {
    db::StatementCache statements(library);
    return find_folder_id(statements, folder_path);
}

// Looks first without the lock and then takes one of three ways: a managed row gives its id at
// once, an unmanaged row is marked, and a missing row is inserted. The name is used for the insert
// alone, so an existing row keeps its own.
Result<std::int64_t> ensure_managed_folder(db::StatementCache& library, const std::string& folder_path,
                                           const std::string& name) {
    auto find = library.get(sql::kFolderIdAndManagedByPath);
    if (!find) return err(find.error().message);
    (*find)->bind(1, folder_path);
    auto step = (*find)->step();
    if (!step) return err(step.error().message);
    if (*step == db::Step::Row) {
        // Both columns are read before the reset below, which ends the row; the reset also closes
        // the read before the update starts.
        auto id = db::read_int(**find, 0, kMin, kMax);
        if (!id) return err(id.error().message);
        auto managed = db::read_int(**find, 1, kMin, kMax);
        if (!managed) return err(managed.error().message);
        (*find)->reset();
        if (*managed == 1) return *id;
        // The guard lives until the return, so the update runs under the lock. A poisoned lock
        // ends the call before anything is written.
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(db::writer_lock_poisoned_error(std::move(guard)));
        auto up = library.get(sql::kMarkFolderManaged);
        if (!up) return err(up.error().message);
        (*up)->bind(1, *id);
        if (auto r = (*up)->run(); !r) return err(r.error().message);
        return *id;
    }
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(db::writer_lock_poisoned_error(std::move(guard)));
    auto ins = library.get(sql::kInsertManagedFolder);
    if (!ins) return err(ins.error().message);
    (*ins)->bind(1, folder_path).bind(2, name);
    if (auto r = (*ins)->run(); !r) return err(r.error().message);
    // This is the rowid of the connection's latest insert, so no other insert may run on this
    // connection between the one above and this read.
    return library.connection().last_insert_rowid();
}

Result<std::int64_t> ensure_managed_folder(db::Connection& library, const std::string& folder_path,
                                           const std::string& name) {
    db::StatementCache statements(library);
    return ensure_managed_folder(statements, folder_path, name);
}

// path and prefix are separate so that the root itself matches without its closing separator,
// while the folders below it match with it.
db::SqlResult<std::vector<std::pair<std::int64_t, std::string>>> folders_at_or_below(db::Connection& library,
                                                                                   const std::string& path,
                                                                                   const std::string& prefix) {
    auto st = library.prepare(sql::kFoldersAtOrBelowPath);
    if (!st) return err(st.error());
    st->bind(1, path).bind(2, prefix);
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        auto id = db::read_int(*st, 0, kMin, kMax);
        if (!id) return err(std::move(id).error());
        auto text = db::read_text(*st, 1);
        if (!text) return err(std::move(text).error());
        out.emplace_back(*id, std::move(*text));
    }
    return out;
}

// The text holds two statements, the key update and then the delete of folders without media.
// Outside a transaction each would commit by itself.
db::SqlStatus refresh_all_sort_keys(db::Connection& library) { return library.exec(sql::kRefreshSortKeysOfFolders); }

db::SqlResult<std::optional<std::int64_t>> stored_sidecar_time(db::StatementCache& library, std::int64_t folder_id) {
    auto st = library.get(sql::kSidecarTimeOfFolder);
    if (!st) return err(st.error());
    (*st)->bind(1, folder_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    std::optional<std::int64_t> time;
    if (*step == db::Step::Row) {
        // The result wraps an optional: a failed read returns an error, while a NULL column leaves
        // time empty just as a missing row does, so the caller cannot tell those two apart.
        auto v = db::read_opt_int(**st, 0, kMin, kMax);
        if (!v) return err(std::move(v).error());
        time = *v;
    }
    (*st)->reset();
    return time;
}

}  // namespace kestil::store::folders
