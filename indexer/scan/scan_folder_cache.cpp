// Folder rows and exclusions: registration, listing under a root, the end-of-scan sort keys and
// the sidecar exclusion cache.
#include "indexer/scan/scan_folder_cache.h"

#include "common/path_key.h"
#include "library/store/folders/scan_folder_rows.h"
#include "userdata/sidecar/reader.h"

namespace kestil::indexer {

namespace {
// Looks up and registers folder rows through the store, either on a plain connection or through a
// scan's kept statements, and filters file listings by what each folder's sidecar excludes.
// Exclusions are loaded into a cache keyed by folder path, and later checks read that cache. Both
// the cached names and the names tested against them pass through the same slash conversion, so
// a\b and a/b compare equal.
std::string slashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The name a new folder row gets: the directory's own name, or the whole path for a root.
std::string folder_row_name(const std::string& folder_path) {
    std::string name = file_name(folder_path);
    // An empty or "/" component would make a useless row name, so the full path stands in.
    if (name.empty() || name == "/") name = folder_path;
    return name;
}
}  // namespace

Result<std::optional<std::int64_t>> find_folder_row(store::scan::ScanStatements& statements,
                                                    const std::string& folder_path) {
    auto id = store::folders::find_folder_id(statements.library, folder_path);
    if (!id) return err(id.error().message);
    return *id;
}

Result<std::int64_t> ensure_folder_row(store::scan::ScanStatements& statements, const std::string& folder_path) {
    return store::folders::ensure_managed_folder(statements.library, folder_path, folder_row_name(folder_path));
}

Result<std::optional<std::int64_t>> find_folder_row(db::Connection& library, const std::string& folder_path) {
    auto id = store::folders::find_folder_id(library, folder_path);
    if (!id) return err(id.error().message);
    return *id;
}

Result<std::int64_t> ensure_folder_row(db::Connection& library, const std::string& folder_path) {
    return store::folders::ensure_managed_folder(library, folder_path, folder_row_name(folder_path));
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_folders_under_root(db::Connection& library,
                                                                                   const std::string& root) {
    const std::string trimmed = trim_path_separators(root);
    // The trailing slash keeps siblings out: root /pics gives prefix /pics/, which /pics/a starts
    // with but /pics2 does not. The filesystem root is special-cased because appending would give
    // "//".
    const std::string prefix = trimmed == "/" ? "/" : trimmed + "/";
    auto folders = store::folders::folders_at_or_below(library, root, prefix);
    if (!folders) return err(folders.error().message);
    return std::move(*folders);
}

Status refresh_folder_sort_keys(db::Connection& library) {
    if (auto r = store::folders::refresh_all_sort_keys(library); !r) return err(r.error().message);
    return {};
}

Status cache_folder_exclusions(const std::string& folder_path, ExclusionCache& cache) {
    if (cache.count(folder_path)) return {};
    auto names = sidecar::read_sidecar_excluded_files(folder_path);
    // Creates the entry before the read result is checked, so after a failure the next call finds
    // the folder cached and returns success without reading the sidecar again.
    FolderExclusions& entry = cache[folder_path];
    if (!names) return err(names.error().chain());
    for (const auto& n : *names) entry.names.insert(slashes(n));
    return {};
}

bool name_not_excluded(const std::unordered_set<std::string>& excluded, const std::string& file_name) {
    // Spares the converted copy of the name for folders that exclude nothing.
    if (excluded.empty()) return true;
    return excluded.count(slashes(file_name)) == 0;
}

bool candidate_not_excluded(const ExclusionCache& cache, const std::string& folder_path, const std::string& file_name) {
    auto it = cache.find(folder_path);
    // Does no loading itself: a folder that was not cached beforehand counts as having no
    // exclusions.
    if (it == cache.end()) return true;
    return name_not_excluded(it->second.names, file_name);
}

void drop_excluded_records(std::vector<FolderListing>& listings, ExclusionCache& cache) {
    for (auto& listing : listings) {
        (void)cache_folder_exclusions(listing.folder_path, cache);
        // The call above has left an entry for this folder even if the sidecar could not be read;
        // its status is dropped, and the empty set then keeps all the records.
        const auto& names = cache[listing.folder_path].names;
        if (!names.empty())
            std::erase_if(listing.records, [&](const FileRecord& r) { return !name_not_excluded(names, r.filename); });
    }
}

}  // namespace kestil::indexer
