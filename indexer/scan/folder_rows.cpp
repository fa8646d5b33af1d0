// Folder rows and exclusions: registration, listing under a root, the end-of-scan sort keys and
// the sidecar exclusion cache.
#include "indexer/scan/folder_rows.h"

#include "common/path_key.h"
#include "library/store/folders/folder_sql.h"
#include "userdata/sidecar/reader.h"

namespace kestil::indexer {

namespace {
// Exclusion names and file names both pass through here before they are compared, so `raw\a.jpg`
// in a sidecar matches `raw/a.jpg`. Folding one side alone would make such names miss each other.
std::string slashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}
}  // namespace

// A lookup without side effects: a folder with no row gives an empty optional, not an error, and
// no writer lock is taken.
Result<std::optional<std::int64_t>> find_folder_row(db::StatementCache& library, const std::string& folder_path) {
    auto find = library.get(store::folders::sql::kFolderIdByPath);
    if (!find) return err(find.error().message);
    (*find)->bind(1, folder_path);
    auto step = (*find)->step();
    if (!step) return err(step.error().message);
    std::optional<std::int64_t> id;
    if (*step == db::Step::Row) id = (*find)->column_int(0);
    (*find)->reset();
    return id;
}

// Gives the folder's id after one of three paths: a managed row is returned as it is, an unmanaged
// one is marked managed, and a missing one is inserted as managed. The writer lock is taken just
// for the last two.
Result<std::int64_t> ensure_folder_row(db::StatementCache& library, const std::string& folder_path) {
    auto find = library.get(store::folders::sql::kFolderIdAndManagedByPath);
    if (!find) return err(find.error().message);
    (*find)->bind(1, folder_path);
    auto step = (*find)->step();
    if (!step) return err(step.error().message);
    if (*step == db::Step::Row) {
        // Both columns are copied out before the reset, because a reset statement no longer has a
        // current row to read.
        const std::int64_t id = (*find)->column_int(0);
        const bool managed = (*find)->column_int(1) == 1;
        (*find)->reset();
        // Already managed: nothing to write, so a rescan takes no write lock per folder.
        if (managed) return id;
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(db::writer_lock_poisoned_error(std::move(guard)));
        auto up = library.get(store::folders::sql::kMarkFolderManaged);
        if (!up) return err(up.error().message);
        (*up)->bind(1, id);
        if (auto r = (*up)->run(); !r) return err(r.error().message);
        return id;
    }
    std::string name = file_name(folder_path);
    // A path such as `/` has no last component to show, so the whole path serves as the folder's
    // name.
    if (name.empty() || name == "/") name = folder_path;
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(db::writer_lock_poisoned_error(std::move(guard)));
    auto ins = library.get(store::folders::sql::kInsertManagedFolder);
    if (!ins) return err(ins.error().message);
    (*ins)->bind(1, folder_path).bind(2, name);
    if (auto r = (*ins)->run(); !r) return err(r.error().message);
    // SQLite keeps the last rowid per connection, so it is read straight after the insert, while
    // the writer guard is still held. Another insert on this connection in between would give a
    // wrong id.
    return library.connection().last_insert_rowid();
}

// The statement cache lives for this one call, so the SQL is prepared each time. Loops over many
// folders should hold a StatementCache and call the other overload.
Result<std::optional<std::int64_t>> find_folder_row(db::Connection& library, const std::string& folder_path) {
    db::StatementCache statements(library);
    return find_folder_row(statements, folder_path);
}

Result<std::int64_t> ensure_folder_row(db::Connection& library, const std::string& folder_path) {
    db::StatementCache statements(library);
    return ensure_folder_row(statements, folder_path);
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_folders_under_root(db::Connection& library,
                                                                                   const std::string& root) {
    const std::string trimmed = trim_path_separators(root);
    // The slash at the end stops at the folder boundary: `/photos` gives the prefix `/photos/`,
    // which `/photos2` does not begin with. The file-system root stays `/`, since adding a slash
    // would give `//` and match no normal path.
    const std::string prefix = trimmed == "/" ? "/" : trimmed + "/";
    auto st = library.prepare(store::folders::sql::kFoldersAtOrBelowPath);
    if (!st) return err(st.error().message);
    st->bind(1, root).bind(2, prefix);
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error().message);
        if (*step == db::Step::Done) break;
        out.emplace_back(st->column_int(0), st->column_text(1));
    }
    return out;
}

// Rows whose key is already right are not rewritten, so an unchanged rescan writes nothing.
Status refresh_folder_sort_keys(db::Connection& library) {
    auto r = library.exec(
        store::folders::sql::kRefreshSortKeysOfFolders);
    if (!r) return err(r.error().message);
    return {};
}

// Reads a folder's sidecar at most once per cache; later calls return at once with what the first
// one left.
Status cache_folder_exclusions(const std::string& folder_path, ExclusionCache& cache) {
    if (cache.count(folder_path)) return {};
    auto names = sidecar::read_sidecar_excluded_files(folder_path);
    // The entry is made before the read is checked. A failed read is reported once and leaves an
    // empty entry, so the folder then excludes nothing and is not read again through this cache.
    FolderExclusions& entry = cache[folder_path];
    if (!names) return err(names.error().chain());
    for (const auto& n : *names) entry.names.insert(slashes(n));
    return {};
}

bool name_not_excluded(const std::unordered_set<std::string>& excluded, const std::string& file_name) {
    // The common case of no exclusions skips building the folded copy of the name.
    if (excluded.empty()) return true;
    return excluded.count(slashes(file_name)) == 0;
}

bool candidate_not_excluded(const ExclusionCache& cache, const std::string& folder_path, const std::string& file_name) {
    auto it = cache.find(folder_path);
    // A folder that is not in the cache counts as having no exclusions, so cache_folder_exclusions
    // must have run for it first.
    if (it == cache.end()) return true;
    return name_not_excluded(it->second.names, file_name);
}

void drop_excluded_records(std::vector<FolderListing>& listings, ExclusionCache& cache) {
    for (auto& listing : listings) {
        (void)cache_folder_exclusions(listing.folder_path, cache);
        // The entry exists even when the read failed, so an unreadable sidecar leaves the listing
        // whole. A listing that loses all its records stays in `listings` with none.
        const auto& names = cache[listing.folder_path].names;
        if (!names.empty())
            std::erase_if(listing.records, [&](const FileRecord& r) { return !name_not_excluded(names, r.filename); });
    }
}

}  // namespace kestil::indexer
