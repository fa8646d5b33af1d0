// Bodies of the folder-manager commands: store the roots, tell the scanner, request scans.
#include "app/folders/folder_commands.h"


#include <algorithm>
#include <set>

#include "app/core/error_text.h"
#include "app/options/option_commands.h"
#include "common/ascii.h"
#include "common/file_extension.h"
#include "common/i18n.h"
#include "common/is_directory.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/roots/roots_entry.h"
#include "library/db.h"
#include "library/in_list.h"
#include "library/store/folders/folder_rows.h"
#include "library/store/media/media_files.h"

namespace kestil::app {

using roots::RootPolicy;
using roots::RootSetting;

namespace {

// The reply of commands that have nothing to return: JSON text, hence the word null and not an
// empty string.
constexpr const char* kNull = "null";

// Gives a folder that fails the directory check the same error form as an argument of the wrong
// type, so the page handles both alike.
std::string missing_folder(std::string_view key, std::string_view command, const std::string& path) {
    return invalid_args_text(key, command, "folder does not exist or is not a directory: \"" + path + "\"");
}

// Only for comparing: the roots handed on for scanning keep the path as written.
std::string change_key(std::string_view path) { return trim_path_separators(path); }

// Folders that are not yet roots must exist; roots already stored may sit on a drive that is
// unplugged right now and can still be kept, re-classified or removed.
Status check_new_folders_exist(const std::vector<RootSetting>& stored, const std::vector<RootSetting>& settings) {
    for (const auto& setting : settings) {
        // The comparison with the stored roots uses the canonical form, so another spelling of a
        // known root is still recognised. A path that cannot be made canonical fails the whole
        // command.
        auto canonical = roots::canonical_path(setting.path);
        if (!canonical) return err(invalid_args_text("settings", "apply_folder_manager", canonical.error()));
        bool known = std::any_of(stored.begin(), stored.end(),
                                 [&](const RootSetting& r) { return path_keys_equal(r.path, *canonical); });
        // The policy plays no part here: a new root that is to be excluded must exist too. The
        // directory test and the message use the path as it was sent.
        if (!known && !is_directory(setting.path))
            return err(missing_folder("settings", "apply_folder_manager", setting.path));
    }
    return {};
}

// A folder is kept when it passes two independent tests: it lies within one of the requested
// paths, and the root list gives it a scanning policy. The requested paths need not be roots
// themselves.
Result<std::vector<std::int64_t>> governed_folder_ids(db::Connection& conn, const std::vector<RootSetting>& roots,
                                                     const std::vector<std::string>& requested) {
    auto folders = store::folders::managed_folders(conn);
    if (!folders) return err(folders.error().message);
    std::vector<std::int64_t> kept;
    for (const auto& [id, path] : *folders) {
        // One match is enough and each folder is visited once, so overlapping requests such as /a
        // and /a/b do not add the same row twice.
        bool under = std::any_of(requested.begin(), requested.end(),
                                 [&](const std::string& r) { return path_is_within(path, r); });
        if (!under) continue;
        const std::uint8_t code = roots::policy_for_path(roots, path);
        // Only these two codes let a folder through. An excluded folder inside a requested path is
        // dropped here, as is one for which the lookup returns some other code.
        if (code == roots::policy_code(RootPolicy::Once) || code == roots::policy_code(RootPolicy::Always))
            kept.push_back(id);
    }
    return kept;
}

// Copies the list so that the lock is released on return and is not held during the photo query.
Result<std::set<std::string>> enabled_extension_set(PoisonMutex<std::vector<std::string>>& list) {
    auto guard = list.lock();
    if (guard.poisoned()) return err(poisoned_lock_message(guard));
    std::set<std::string> out;
    // Lowered again here because the lookup in photo_ids_in_folders uses lower-case extensions; an
    // entry "JPG" would otherwise match nothing.
    for (const auto& ext : *guard) out.insert(to_ascii_lower(ext));
    return out;
}

Result<std::vector<std::int64_t>> photo_ids_in_folders(db::Connection& conn, const std::vector<std::int64_t>& folders,
                                                       const std::set<std::string>& extensions) {
    auto photos = store::media::photos_in_folders(conn, folders);
    if (!photos) return err(photos.error().message);
    std::vector<std::int64_t> ids;
    for (const auto& photo : *photos) {
        const std::string ext = file_extension_lower(photo.filename);
        // A file name without an extension is skipped outright, whatever the enabled list holds.
        if (!ext.empty() && extensions.count(ext)) ids.push_back(photo.id);
    }
    // The query's order is not relied on; the command promises ascending ids.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// With /a once and /b always before, and /a/ once, /b once, /c always and /d excluded after, the
// result is /b once and /c always. A root that was excluded and now has a scanning policy counts
// as changed. Roots that are only in the old list yield nothing.
std::vector<RootSetting> changed_or_new_roots(const std::vector<RootSetting>& before, const std::vector<RootSetting>& after) {
    std::vector<RootSetting> chosen;
    for (const auto& root : after) {
        if (root.policy == RootPolicy::Excluded) continue;
        const std::string key = change_key(root.path);
        auto old = std::find_if(before.begin(), before.end(),
                                [&](const RootSetting& r) { return change_key(r.path) == key; });
        // Same path and same policy means there is nothing new to scan. A path without an old
        // entry falls through and is chosen.
        if (old != before.end() && old->policy == root.policy) continue;
        chosen.push_back(root);
    }
    return chosen;
}

Result<std::string> add_folder(const FolderServices& services, const AddFolderArgs& args) {
    if (!is_directory(args.path)) return err(missing_folder("path", "add_folder", args.path));
    if (!services.accepting_work.load()) return err(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(services.data_dir);
    auto list = roots::load_roots(paths);
    if (!list) return err(std::move(list).error());
    // Erasing before appending leaves one entry for the folder and lets the new policy win: [/a
    // once, /b always] with /a added becomes [/b always, /a always]. An excluded root that is
    // added again becomes an "always" root too.
    std::erase_if(*list, [&](const RootSetting& r) { return paths_equal_normalized(r.path, args.path); });
    list->push_back(RootSetting{args.path, RootPolicy::Always});
    // A failed save returns before the scanner has been told anything, so it is not asked to
    // reload a list that was not written.
    if (auto saved = roots::save_roots(paths, std::move(list).value()); !saved) return err(std::move(saved).error());

    auto sender = services.scanner_sender.lock();
    if (sender.poisoned()) return err(poisoned_lock_message(sender));
    // Sent ahead of the scan request, so that the scanner hears of the changed root list before it
    // is asked to scan the new root.
    if (auto sent = sender->send(scan::ReloadRoots{}); !sent) return err(closed_channel_message(std::move(sent).error()));
    if (auto requested = scan::enqueue_scan_request(services.accepting_work, services.scan_requests, *sender,
                                                    args.path, RootPolicy::Always);
        !requested)
        return err(std::move(requested).error());
    return std::string(kNull);
}

Result<std::string> apply_folder_manager(const FolderServices& services, const ApplyFolderManagerArgs& args) {
    if (!services.accepting_work.load()) return err(i18n::tr("app.shutdown_in_progress"));
    const auto paths = data_paths(services.data_dir);
    auto before = roots::load_roots(paths);
    if (!before) return err(std::move(before).error());
    // Must run before the save, against the old list: afterwards each submitted root would count
    // as already stored and the existence check would pass them all.
    if (auto checked = check_new_folders_exist(*before, args.settings); !checked) return err(std::move(checked).error());
    // Replaces the list as a whole, so a stored root that is not among the settings is removed by
    // leaving it out.
    if (auto saved = roots::save_roots(paths, args.settings); !saved) return err(std::move(saved).error());
    // Read back so that the comparison and the scans below work on the list as stored, in the same
    // form as the one loaded before the save, and not on the paths as the page sent them.
    auto after = roots::load_roots(paths);
    if (!after) return err(std::move(after).error());

    // Held until the function returns, so another holder of this lock cannot put its messages
    // between the reload, the scan requests and the final notice.
    auto sender = services.scanner_sender.lock();
    if (sender.poisoned()) return err(poisoned_lock_message(sender));
    if (auto sent = sender->send(scan::ReloadRoots{}); !sent) return err(closed_channel_message(std::move(sent).error()));

    std::vector<RootSetting> to_scan;
    // Tested first, so deferring wins when both flags are set.
    if (args.defer_scan) {
        // the set-up postponed its first scan
    } else if (args.force_scan) {
        for (const auto& root : *after)
            if (root.policy != RootPolicy::Excluded) to_scan.push_back(root);
    } else {
        to_scan = changed_or_new_roots(*before, *after);
    }
    for (auto& root : to_scan) {
        // The first refusal ends the command with an error, but the stored list and the requests
        // made before it stand.
        if (auto requested = scan::enqueue_scan_request(services.accepting_work, services.scan_requests, *sender,
                                                        std::move(root.path), root.policy);
            !requested)
            return err(std::move(requested).error());
    }
    // Sent even when no scan was requested, since removing or excluding a root changes what the
    // library shows without any scan.
    if (auto sent = sender->send(scan::LibraryChanged{}); !sent) return err(closed_channel_message(std::move(sent).error()));
    return std::string(kNull);
}

Result<std::string> folder_manager_settings(const std::string& data_dir) {
    auto list = roots::load_roots(data_paths(data_dir));
    if (!list) return err(std::move(list).error());
    JsonWriter w;
    w.begin_array();
    // Excluded roots are listed as well, with the policy given by its name.
    for (const auto& root : *list)
        w.begin_object().field("path", root.path).field("policy", roots::root_policy_name(root.policy)).end_object();
    w.end_array();
    return w.take();
}

Result<std::string> retry_setup_scans(const FolderServices& services, const RetrySetupScansArgs& args) {
    // All paths are checked before the first request: with one good and one missing folder,
    // neither is requested.
    for (const auto& path : args.paths)
        if (!is_directory(path)) return err(missing_folder("paths", "retry_setup_scans", path));
    if (!services.accepting_work.load()) return err(i18n::tr("app.shutdown_in_progress"));
    auto sender = services.scanner_sender.lock();
    if (sender.poisoned()) return err(poisoned_lock_message(sender));
    for (const auto& path : args.paths) {
        // The paths need not be stored roots; each is requested as a one-time scan whatever policy
        // the root list has for it.
        if (auto requested = scan::enqueue_scan_request(services.accepting_work, services.scan_requests, *sender, path,
                                                        RootPolicy::Once);
            !requested)
            return err(std::move(requested).error());
    }
    return std::string(kNull);
}

Result<std::string> photo_ids_under_roots(const FolderServices& services, const PhotoIdsUnderRootsArgs& args) {
    // Nothing was asked for, so the answer needs neither the root list nor the database.
    if (args.paths.empty()) return std::string("[]");
    const auto paths = data_paths(services.data_dir);
    auto list = roots::load_roots(paths);
    if (!list) return err(std::move(list).error());
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto folders = governed_folder_ids(*conn, *list, args.paths);
    if (!folders) return err(std::move(folders).error());
    // Without a governed folder there can be no photo, so the extension lock and the photo query
    // are skipped.
    if (folders->empty()) return std::string("[]");
    auto extensions = enabled_extension_set(services.enabled_extensions);
    if (!extensions) return err(std::move(extensions).error());
    auto ids = photo_ids_in_folders(*conn, *folders, *extensions);
    if (!ids) return err(std::move(ids).error());
    JsonWriter w;
    w.begin_array();
    for (auto id : *ids) w.integer(id);
    w.end_array();
    return w.take();
}

}  // namespace kestil::app
