// remove_media_items_body and the path lookup it trusts before a file is moved.
#include "indexer/duplicates/media_removal.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/duplicates/action_execution.h"
#include "indexer/duplicates/item_path.h"
#include "library/store/duplicates/action_rows.h"
#include "platform/desktop/trash/removal_target.h"
#include "platform/os_error.h"

namespace kestil::duplicates {

namespace {

// Takes selected library items out of the library, either with their files moved to the Trash or
// with the files left in place. For the Trash, each id's row is turned into a resolved path, the
// file is opened, the row is looked up again, and only a matching path is moved. Rows are removed
// after all moves, in one batch for moved files and another for files already gone. Problems with
// single items are collected in the outcome, so one bad item does not stop the rest.
DuplicateError unsafe() { return DuplicateError{kUnsafeFileNameText, DuplicateErrorKind::UnsafePath}; }

struct Resolved {
    std::string path;
    int error = 0;  // errno when the path could not be resolved
};

// realpath follows every link and needs each part to exist, so a dangling link fails here with
// ENOENT too. errno is taken at once, before another call can replace it.
Resolved resolve(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {{}, errno};
    return {buffer, 0};
}

// ENOTDIR belongs here because a parent folder replaced by a file also leaves nothing at the path.
bool not_found(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

// Works in the order row, name, folder, file, so the disk is not touched for an unknown id or a
// bad name. The same function serves as the second look in remove_media_items_body, which compares
// the two results.
DuplicateResult<RemovalPath> managed_media_path_for_removal(const DataPaths& paths, std::int64_t id,
                                                            GoneFileCheck& gone) {
    std::string folder, name;
    {
        // The inner block ends this connection before the disk checks, where GoneFileCheck may
        // open its own.
        auto conn = db::open_read_only(paths.library_db);
        if (!conn) return err(library_db_open_error(conn.error()));
        auto found = store::duplicates::removal_location(*conn, id);
        if (!found) return err(database_error(found.error()));
        if (!*found) return err(missing_library_item_error(id));
        folder = std::move((*found)->folder);
        name = std::move((*found)->filename);
    }
    if (!is_plain_file_name(name)) return err(unsafe());
    const auto stale = [id](const std::string& text) { return err(stale_item_error(text, id)); };

    const Resolved canonical_folder = resolve(folder);
    if (canonical_folder.error != 0) {
        if (not_found(canonical_folder.error) && gone.counts_as_gone(folder)) return RemovalPath{true, {}};
        return stale(folder + ": " + platform::os_error_text(canonical_folder.error));
    }
    const std::string joined = join_path(canonical_folder.path, name);
    // lstat sees a link as a link, so the regular-file test below refuses it instead of following
    // it to its target.
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) {
        const int e = errno;
        // The folder was resolved just above, so only ENOENT can mean a missing file; ENOTDIR
        // would mean the folder itself has changed, and the item is stale.
        if (e == ENOENT && gone.counts_as_gone(folder)) return RemovalPath{true, {}};
        return stale(joined + ": " + platform::os_error_text(e));
    }
    if (!S_ISREG(st.st_mode)) return err(unsafe());
    const Resolved canonical = resolve(joined);
    if (canonical.error != 0) return stale(joined + ": " + platform::os_error_text(canonical.error));
    // Both sides are fully resolved, so they differ if a part of the path was exchanged between
    // the two lookups.
    if (parent_path(canonical.path) != canonical_folder.path) return err(unsafe());
    return RemovalPath{false, canonical.path};
}

Result<RemovalOutcome> remove_media_items_body(const DataPaths& paths, DuplicateActionKind kind,
                                               const std::vector<std::int64_t>& ids,
                                               const platform::TrashSeams& trash_seams) {
    std::vector<std::int64_t> kept;
    std::unordered_set<std::int64_t> seen;
    // Ids 5, 0, 5, -2, 7 become 5, 7: insert reports false for the second 5.
    for (auto id : ids)
        if (id > 0 && seen.insert(id).second) kept.push_back(id);
    if (kept.empty()) return err(i18n::tr("duplicates.select_items"));

    RemovalOutcome out;
    auto append = [&out](std::vector<std::int64_t>& list, const std::vector<std::int64_t>& more) {
        list.insert(list.end(), more.begin(), more.end());
    };
    if (kind == DuplicateActionKind::exclude) {
        // The whole selection is tried in one call first, and single calls follow only when that
        // fails.
        auto all = execute_duplicate_action(paths, kept, kind);
        if (all) {
            out.completed = kept;
            out.promoted = std::move(all).value();
            return out;
        }
        // With one id the call above was already the single try, so its error is the item's error.
        if (kept.size() == 1) {
            out.failed.push_back(failed_item(kept.front(), all.error()));
            return out;
        }
        // One at a time, so only the items that cannot be excluded fail.
        for (auto id : kept) {
            auto one = execute_duplicate_action(paths, {id}, kind);
            if (!one) {
                out.failed.push_back(failed_item(id, one.error()));
                continue;
            }
            out.completed.push_back(id);
            append(out.promoted, *one);
        }
        return out;
    }

    // Shared by all ids, so the roots are loaded once and each root is probed once per call.
    GoneFileCheck gone(paths);
    std::vector<std::int64_t> recycled, missing;
    for (auto id : kept) {
        auto found = managed_media_path_for_removal(paths, id, gone);
        if (!found) {
            out.failed.push_back(failed_item(id, found.error()));
            continue;
        }
        if (found->missing) {
            missing.push_back(id);
            continue;
        }
        // Opened before the second lookup, so that lookup is compared with a file already held,
        // and the identity taken here goes with the move.
        auto target = platform::open_removal_target(found->canonical);
        if (!target) {
            out.failed.push_back(failed_item(id, io_error(target.error().text)));
            continue;
        }
        // The row must still lead to the very path that was opened.
        auto again = managed_media_path_for_removal(paths, id, gone);
        if (!again) {
            out.failed.push_back(failed_item(id, again.error()));
            continue;
        }
        if (again->missing || again->canonical != target->canonical_path) {
            out.failed.push_back(failed_item(id, stale_item_error(kMissingLibraryItemText, id)));
            continue;
        }
        auto moved = platform::recycle_bin_delete(target->canonical_path, target->identity, trash_seams);
        if (!moved) {
            out.failed.push_back(failed_item(id, trash_error(moved.error())));
            continue;
        }
        recycled.push_back(id);
    }
    if (!recycled.empty()) {
        auto removed = execute_duplicate_action(paths, recycled, DuplicateActionKind::trash);
        // The files have left their folders, so these ids are completed even when removing their
        // rows fails; each then also stands in the failed list.
        append(out.completed, recycled);
        if (removed) append(out.promoted, *removed);
        else
            for (auto id : recycled) out.failed.push_back(failed_after_trash(id));
    }
    // Nothing was moved for these ids, so a failed row removal leaves them only in the failed
    // list. They run apart from the moved ones so that neither batch's failure touches the other.
    if (!missing.empty()) {
        auto removed = execute_duplicate_action(paths, missing, DuplicateActionKind::trash);
        if (removed) {
            append(out.completed, missing);
            append(out.promoted, *removed);
        } else {
            for (auto id : missing) out.failed.push_back(failed_item(id, removed.error()));
        }
    }
    return out;
}

}  // namespace kestil::duplicates
