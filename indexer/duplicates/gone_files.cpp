// The test that a missing library file is gone rather than out of reach.
#include "indexer/duplicates/gone_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/path_key.h"
#include "indexer/roots/root_paths.h"
#include "indexer/roots/root_store.h"
#include "library/store/duplicates/root_listing.h"

namespace kestil::duplicates {

namespace {

// Answers whether a missing file may be treated as gone by comparing device numbers along its
// folder's path. The folder is matched to its deepest existing root, then the path is climbed to
// the nearest thing that exists, and last the library's own rows are probed for something still
// present on the root's device. A failure at any of these steps gives the answer "not gone", which
// keeps the row. Roots and per-root answers are remembered in the object without a lock.
std::optional<struct stat> stat_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_folder_on(const std::string& path, std::uint64_t device) {
    auto st = stat_of(path);
    return st && S_ISDIR(st->st_mode) && static_cast<std::uint64_t>(st->st_dev) == device;
}

}  // namespace

GoneFileCheck::GoneFileCheck(DataPaths paths) : paths_(std::move(paths)) {}

std::optional<std::pair<std::string, std::uint64_t>> GoneFileCheck::governing_root(const std::string& folder) {
    // Loaded on first use. A failed load is remembered as an empty list, so no root governs and
    // nothing counts as gone.
    if (!roots_) {
        auto loaded = roots::load_roots(paths_);
        roots_ = loaded ? std::move(loaded).value() : std::vector<roots::RootSetting>{};
    }
    std::optional<std::pair<std::string, std::uint64_t>> best;
    for (const auto& r : *roots_) {
        auto root = roots::canonical_path(r.path);
        if (!root || !path_is_within(folder, *root)) continue;
        auto st = stat_of(*root);
        if (!st || !S_ISDIR(st->st_mode)) continue;
        // Roots that hold the same folder lie on one path, so the longer is the deeper: for
        // /media/usb/a, /media/usb (10 characters) wins over /media (6).
        if (!best || root->size() > best->first.size()) best.emplace(*root, static_cast<std::uint64_t>(st->st_dev));
    }
    return best;
}

bool GoneFileCheck::root_shows_library(const std::string& root, std::uint64_t device) {
    // The answer is kept by root name alone, so later calls reuse it without looking at the device
    // again.
    if (auto known = shown_.find(root); known != shown_.end()) return known->second;
    bool shown = false;
    auto conn = db::open_read_only(paths_.library_db);
    if (conn) {
        // A listing that fails shows nothing: its root keeps its rows.
        store::duplicates::RootListing listing(*conn);
        // The closing slash keeps /media from matching /media2. The root itself is refused below
        // because it is on its own device and would prove nothing.
        auto folder = listing.any_folder_with_prefix(root == "/" ? std::string("/") : root + "/",
                                                     [&](const std::string& path) {
                                                         return path != root && is_folder_on(path, device);
                                                     });
        shown = folder && *folder;
        if (!shown) {
            auto file = listing.any_file_in_folder(root, [&](const std::string& name) {
                struct stat st {};
                const std::string path = join_path(root, name);
                // lstat judges a link by the device it lies on, not by that of its target.
                return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device;
            });
            shown = file && *file;
        }
    }
    shown_[root] = shown;
    return shown;
}

bool GoneFileCheck::counts_as_gone(const std::string& stored_folder) {
    auto folder = roots::canonical_path(stored_folder);
    if (!folder) return false;
    auto root = governing_root(*folder);
    if (!root) return false;
    const auto& [root_path, device] = *root;
    // The nearest existing folder between the file and the root.
    std::string at = *folder;
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != device) return false;
            break;
        }
        // Only an absent path lets the climb go on; an error such as denied access leaves the
        // question open. With root /m and folder /m/a/b where a is absent, /m/a/b and /m/a fail,
        // then /m is checked for its device.
        if ((errno != ENOENT && errno != ENOTDIR) || at == root_path) return false;
        at = parent_path(at);
    }
    return root_shows_library(root_path, device);
}

}  // namespace kestil::duplicates
