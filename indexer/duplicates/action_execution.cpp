// execute_duplicate_action: rows read, exclusion marks written (and put back on failure), the
// removals recorded for running scans, the rows removed.
#include "indexer/duplicates/action_execution.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "indexer/duplicates/item_path.h"
#include "indexer/roots/root_paths.h"
#include "indexer/scan/recently_removed.h"
#include "indexer/scan/remove_vanished.h"
#include "library/schema.h"
#include "library/store/duplicates/action_rows.h"
#include "userdata/sidecar/reader.h"
#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/writers/edit_operation_lock.h"

namespace kestil::duplicates {

namespace {

struct ActionRow {
    std::string filename;
    std::string folder;  // absolute
    std::string path;    // resolved file path
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;
    bool exists = false;  // the file was there when the row was read (links followed)
};

// One folder of a call and the file names the call marks there, in row order, each once.
struct FolderNames {
    std::string folder;
    std::vector<std::string> names;
};

using PreviousExclusions = std::map<std::string, sidecar::ExcludedFiles>;

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

DuplicateResult<ActionRow> read_row(db::Connection& conn, std::int64_t id) {
    auto found = store::duplicates::action_row(conn, id);
    if (!found) return err(database_error(found.error()));
    if (!*found) return err(missing_library_item_error(id));
    auto& row = **found;
    if (!row.managed) return err(stale_item_error(kUnmanagedItemText, id));
    auto folder = roots::canonical_path(row.folder);
    if (!folder) return err(io_error(std::move(folder).error()));
    auto path = join_plain_file_name(*folder, row.filename);
    if (!path) return err(std::move(path).error());
    const bool there = exists(*path);
    return ActionRow{std::move(row.filename), std::move(folder).value(), std::move(path).value(), row.size,
                     row.mtime, row.mtime_ns, there};
}

std::vector<FolderNames> group_rows_by_folder(const std::vector<ActionRow>& rows) {
    std::vector<FolderNames> groups;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows) {
        const std::string folder = row.folder;
        if (!seen.emplace(folder, row.filename).second) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const FolderNames& g) { return g.folder == folder; });
        if (it == groups.end()) it = groups.insert(groups.end(), FolderNames{folder, {}});
        it->names.push_back(row.filename);
    }
    return groups;
}

// Puts every name of the written folders back as it was before the call: marked when it was
// marked then, unmarked otherwise. Returns the joined failures, if any.
std::optional<std::string> restore_excluded_flags(const PreviousExclusions& previous, const std::vector<ActionRow>& rows,
                                                  const std::vector<std::string>& written) {
    const auto groups = group_rows_by_folder(rows);
    std::string failures;
    auto fail = [&](const std::string& folder, const std::string& text) {
        if (!failures.empty()) failures += "; ";
        failures += folder + ": " + text;
    };
    for (const auto& folder : written) {
        if (!is_folder(folder)) continue;
        auto before = previous.find(folder);
        if (before == previous.end()) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const FolderNames& g) { return g.folder == folder; });
        if (group == groups.end()) continue;
        std::vector<std::string> marked, unmarked;
        for (const auto& name : group->names)
            (before->second.count(name) ? marked : unmarked).push_back(name);
        if (!marked.empty())
            if (auto r = sidecar::sidecar_set_library_excluded(folder, marked, true); !r) fail(folder, r.error().chain());
        if (!unmarked.empty())
            if (auto r = sidecar::sidecar_set_library_excluded(folder, unmarked, false); !r)
                fail(folder, r.error().chain());
    }
    if (failures.empty()) return std::nullopt;
    return failures;
}

// The failure text, with the restore's own failure after it when there is one.
std::string with_restore(std::string text, const std::optional<std::string>& restore_failure) {
    if (restore_failure) text += kRestoreAlsoFailedText + *restore_failure;
    return text;
}

// Whether any of the call's files in `folder` was there when the rows were read.
bool holds_a_file(const std::vector<ActionRow>& rows, const std::string& folder) {
    return std::any_of(rows.begin(), rows.end(), [&](const ActionRow& r) { return r.exists && r.folder == folder; });
}

// Marks every row's file excluded, one sidecar write per folder. A folder that is gone keeps no
// sidecar to mark, and one that holds none of the files needs no mark: the rows of both go all the
// same, whether or not the sidecar could be read or written. On another failure the marks written
// so far are put back and the error returned.
DuplicateResult<void> mark_excluded(const std::vector<ActionRow>& rows, PreviousExclusions& previous,
                                    std::vector<std::string>& written) {
    for (const auto& group : group_rows_by_folder(rows)) {
        auto refuse = [&](std::string text) {
            return err(sidecar_error(with_restore(std::move(text), restore_excluded_flags(previous, rows, written))));
        };
        if (!is_folder(group.folder)) continue;
        const bool present = holds_a_file(rows, group.folder);
        auto before = sidecar::read_sidecar_excluded_files(group.folder);
        if (!before) {
            if (!present) continue;
            return refuse(before.error().chain());
        }
        previous[group.folder] = std::move(before).value();
        if (auto r = sidecar::sidecar_set_library_excluded(group.folder, group.names, true); !r) {
            if (!present) {
                previous.erase(group.folder);
                continue;
            }
            written.push_back(group.folder);
            return refuse(r.error().chain());
        }
        written.push_back(group.folder);
    }
    return {};
}

}  // namespace

DuplicateResult<std::vector<std::int64_t>> execute_duplicate_action(const DataPaths& paths,
                                                                    const std::vector<std::int64_t>& ids,
                                                                    DuplicateActionKind mode) {
    if (ids.empty()) return std::vector<std::int64_t>{};
    std::unordered_set<std::int64_t> distinct;
    for (auto id : ids)
        if (id <= 0 || !distinct.insert(id).second)
            return err(DuplicateError{kInvalidRemovalIdsText, DuplicateErrorKind::InvalidSelection});

    auto guard = edit_operation_lock().lock();
    if (guard.poisoned()) {
        guard.release();
        return err(DuplicateError{kEditLockUnavailableText, DuplicateErrorKind::Database});
    }
    auto library = db::open_library_db(paths.library_db);
    if (!library) return err(library_db_open_error(library.error()));
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err(library_db_open_error(thumbs.error()));

    std::vector<ActionRow> rows;
    rows.reserve(ids.size());
    for (auto id : ids) {
        auto row = read_row(*library, id);
        if (!row) return err(std::move(row).error());
        rows.push_back(std::move(row).value());
    }

    PreviousExclusions previous;
    std::vector<std::string> written;
    if (mode == DuplicateActionKind::exclude)
        if (auto marked = mark_excluded(rows, previous, written); !marked) return err(std::move(marked).error());

    for (const auto& row : rows)
        indexer::record_recently_removed_file(
            row.path,
            indexer::RecentlyRemovedFiles::Entry{static_cast<std::uint64_t>(row.size), row.mtime, row.mtime_ns});

    // Nothing ever raises this control: a started removal runs to its end.
    auto promoted = indexer::remove_media(*library, *thumbs, ids, true, indexer::ScanControl{});
    if (!promoted) {
        std::optional<std::string> restore_failure;
        if (mode == DuplicateActionKind::exclude) restore_failure = restore_excluded_flags(previous, rows, written);
        return err(DuplicateError{with_restore(promoted.error().display(), restore_failure), DuplicateErrorKind::Database});
    }
    return std::move(promoted).value();
}

}  // namespace kestil::duplicates
