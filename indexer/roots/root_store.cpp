// Loading and saving the root list: roots.json first, then the `root` table and the managed flags.
#include "indexer/roots/root_store.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/path_key.h"
#include "indexer/roots/file_bytes.h"
#include "indexer/roots/root_paths.h"
#include "indexer/roots/roots_file.h"
#include "library/schema.h"
#include "library/store/duplicates/duplicate_links.h"
#include "library/store/roots/root_rows.h"
#include "platform/os_error.h"
#include "userdata/sidecar/atomic_write.h"

namespace kestil::roots {

namespace {

// The connection lives only for this read. Opening and querying both turn their failure into plain
// text, which load_roots passes on instead of carrying on with the file's roots alone.
Result<std::vector<store::roots::RootRow>> read_root_table(const DataPaths& paths) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto rows = store::roots::roots_in_order(*conn);
    if (!rows) return err(rows.error().message);
    return std::move(rows).value();
}

// The outer test catches a failed read and the inner one a read that found no content to return.
// Both, like text that does not parse, end as an empty list, so the caller cannot tell them from a
// file that lists no roots.
std::vector<RootSetting> read_roots_file(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes || !*bytes) return {};
    return parse_roots_file(**bytes).value_or(std::vector<RootSetting>{});
}

// Rewrites table `root`, the managed flags and the duplicate links in one transaction.
Status store_in_library(const DataPaths& paths, const std::vector<RootSetting>& roots) {
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    // The guard is declared before the transaction and so destroyed after it: on an early return
    // the rollback runs while the writer lock is still held.
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(db::writer_lock_poisoned_error(std::move(guard)));

    auto fail = [](const db::SqliteError& e) -> Status { return err(e.message); };
    db::Transaction tx(*conn, db::BeginMode::deferred);  // rolls back unless committed
    if (auto b = tx.begin(); !b) return err(b.error().message);
    std::vector<store::roots::RootRow> rows;
    for (const auto& root : roots) rows.push_back({root.path, policy_column_value(root.policy)});
    if (auto r = store::roots::replace_roots(*conn, rows); !r) return fail(r.error());
    auto folders = store::roots::folder_ids_and_paths(*conn);
    if (!folders) return fail(folders.error());
    std::vector<store::roots::ManagedFlag> flags;
    for (const auto& folder : *folders) {
        const std::uint8_t code = policy_for_path(roots, folder.path);
        // This must come before the comparison below, where kNoRoot would differ from the excluded
        // code and mark an ungoverned folder as managed. A skipped folder gets no entry, so its
        // stored flag is not touched.
        if (code == kNoRoot) continue;
        flags.push_back({folder.id, code != policy_code(RootPolicy::Excluded)});
    }
    if (auto r = store::roots::set_managed_flags(*conn, flags); !r) return fail(r.error());
    if (auto r = store::duplicates::maintain_duplicate_links(*conn); !r) return fail(r.error());
    if (auto c = tx.commit(); !c) return fail(c.error());
    return {};
}

// Puts roots.json back as it was before the save; a failure is added to the save's error.
std::string restore_roots_file(const std::string& path, const std::optional<std::string>& backup,
                               std::string error) {
    // Without a backup the newly written file is removed, and ENOENT counts as success because the
    // file is already gone. The save's own error stays first in the text.
    if (backup) {
        if (auto r = sidecar::replace_file_atomically(path, *backup); !r)
            error += "; roots.json could not be put back: " + r.error();
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error += "; roots.json could not be removed: " + platform::os_error_text(errno);
    }
    return error;
}

// A function-local static gives the whole process one mutex, initialised on first use even when
// several threads arrive together.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Result<std::vector<RootSetting>> load_roots(const DataPaths& paths) {
    auto rows = read_root_table(paths);
    if (!rows) return err(std::move(rows).error());
    std::vector<RootSetting> roots = read_roots_file(paths.roots_json);
    for (auto& [path, policy] : *rows) {
        // The search also sees rows appended by earlier rounds, so two table rows with equal keys
        // add one root. If the file lists /a as always and the table holds /a as excluded and /b,
        // the result is /a as always plus /b with the table's policy.
        bool listed = false;
        for (const auto& root : roots)
            if (path_keys_equal(root.path, path)) listed = true;
        if (!listed) roots.push_back(RootSetting{std::move(path), policy_from_column(policy)});
    }
    sort_roots(roots);
    return roots;
}

Result<std::vector<RootSetting>> canonical_root_list(std::vector<RootSetting> settings) {
    std::vector<RootSetting> kept;
    for (auto& setting : settings) {
        // Paths are made canonical before they are compared, so different spellings of one folder
        // can meet as duplicates. The first path that fails ends the whole call and no partial
        // list is returned.
        auto canonical = canonical_path(setting.path);
        if (!canonical) return err("cannot store root \"" + setting.path + "\": " + canonical.error());
        bool seen = false;
        for (const auto& k : kept)
            if (path_keys_equal(k.path, *canonical)) seen = true;
        if (!seen) kept.push_back(RootSetting{std::move(canonical).value(), setting.policy});
    }
    sort_roots(kept);
    return kept;
}

Status save_roots(const DataPaths& paths, std::vector<RootSetting> settings) {
    auto roots = canonical_root_list(std::move(settings));
    if (!roots) return err(std::move(roots).error());

    // Held from reading the backup to the possible restore. Otherwise a second save could write
    // roots.json in between, and this one's restore would overwrite it with older content.
    std::lock_guard serial(save_mutex());
    std::optional<std::string> backup;
    if (auto previous = read_whole_file(paths.roots_json); previous) backup = std::move(*previous);
    // A file that could not be read is treated as absent, which is what load_roots makes of it.

    if (auto w = sidecar::replace_file_atomically(paths.roots_json, encode_roots_file(*roots)); !w)
        return err(std::move(w).error());
    // The database comes second because a replaced file can be put back from the backup, while a
    // committed transaction could not be undone here. If the file write fails, the table has not
    // been touched.
    if (auto stored = store_in_library(paths, *roots); !stored)
        return err(restore_roots_file(paths.roots_json, backup, std::move(stored).error()));
    return {};
}

}  // namespace kestil::roots
