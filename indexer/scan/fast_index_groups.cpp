// complete_fast_index_groups over lstat, with a per-call directory cache. For each folder the
// library knows under the root: is it still reachable through real directories, is it one a scan
// lists at all, and which of its stored files are still regular files on disk.
#include "indexer/scan/fast_index_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/path_key.h"
#include "library/store/media/scan_media_rows.h"
#include "media/metadata/media_kind.h"
#include "indexer/scan/enumerate_root.h"
#include "platform/os_error.h"

namespace kestil::indexer {

namespace {

enum class DirState { directory, not_directory, missing };

// lstat, timed when stage timing is on, and what each directory on the way down turned out to be.
class FileChecks {
public:
    FileChecks(const std::string& root, bool stage_timing) : timing_(stage_timing), dirs_{{root, DirState::directory}} {}

    // errno is kept for the caller.
    int lstat(const std::string& path, struct stat& st) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = ::lstat(path.c_str(), &st);
        const int e = errno;
        if (timing_) elapsed_ns_ += ns_since(start);
        errno = e;
        return rc;
    }

    Result<DirState> directory_state(const std::string& dir) {
        if (auto it = dirs_.find(dir); it != dirs_.end()) return it->second;
        struct stat st {};
        DirState state = DirState::directory;
        if (lstat(dir, st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return err(dir + ": " + platform::os_error_text(errno));
            state = DirState::missing;
        } else if (!S_ISDIR(st.st_mode)) {
            state = DirState::not_directory;
        }
        dirs_.emplace(dir, state);
        return state;
    }

    std::uint64_t elapsed_ns() const { return elapsed_ns_; }

private:
    bool timing_;
    std::uint64_t elapsed_ns_ = 0;
    std::unordered_map<std::string, DirState> dirs_;
};

std::size_t root_length(const std::string& root) { return root == "/" ? 0 : root.size(); }

// Every directory from the root down to the folder is still a real directory.
Result<bool> reachable_through_directories(FileChecks& checks, const std::string& root,
                                           const std::string& folder_path) {
    for (std::size_t pos = root_length(root) + 1; pos <= folder_path.size();) {
        auto slash = folder_path.find('/', pos);
        if (slash == std::string::npos) slash = folder_path.size();
        auto state = checks.directory_state(folder_path.substr(0, slash));
        if (!state) return err(state.error());
        if (*state != DirState::directory) return false;
        pos = slash + 1;
    }
    return true;
}

bool in_nested_root(const std::vector<std::string>& nested, const std::string& folder_path) {
    for (const auto& n : nested)
        if (path_under_root(folder_path, n)) return true;
    return false;
}

// The folder's group, made empty at the end when the enumeration had none.
FolderListing& group_of(std::vector<FolderListing>& groups, std::unordered_map<std::string, std::size_t>& index,
                        const std::string& folder_path) {
    auto it = index.find(folder_path);
    if (it == index.end()) {
        it = index.emplace(folder_path, groups.size()).first;
        groups.push_back(FolderListing{folder_path, {}});
    }
    return groups[it->second];
}

// Adds the stored files the group does not list that are still media files on disk, regular files
// only as the walk takes them.
Status add_files_still_on_disk(FileChecks& checks, FolderListing& group, const std::vector<std::string>& names) {
    std::unordered_set<std::string> listed;
    for (const auto& r : group.records) listed.insert(r.filename);
    for (const auto& name : names) {
        if (listed.count(name)) continue;
        const std::string full = join_path(group.folder_path, name);
        if (!media::media_kind_by_extension(full)) continue;
        struct stat st {};
        if (checks.lstat(full, st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return err(full + ": " + platform::os_error_text(errno));
        }
        if (!S_ISREG(st.st_mode)) continue;
        platform::EntryStat es;
        es.kind = platform::EntryKind::file;
        es.size = st.st_size;
        es.mtime_sec = st.st_mtim.tv_sec;
        es.mtime_nsec = st.st_mtim.tv_nsec;
        group.records.push_back(file_record_from_stat(name, es, group.records.size()));
    }
    return {};
}

}  // namespace

Result<std::uint64_t> complete_fast_index_groups(db::Connection& library, const std::string& root,
                                                 const std::vector<roots::RootSetting>& roots,
                                                 std::vector<FolderListing>& groups, bool stage_timing) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < groups.size(); ++i) index.emplace(groups[i].folder_path, i);

    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) != 0) return err(root + ": " + platform::os_error_text(errno));
    FileChecks checks(root, stage_timing);

    auto folders = list_folders_under_root(library, root);
    if (!folders) return err(folders.error());
    const auto nested = nested_roots_of(root, roots);
    auto stored_names = store::media::FolderFileNames::prepare(library);
    if (!stored_names) return err(stored_names.error().message);

    for (const auto& [folder_id, folder_path] : *folders) {
        if (!path_under_root(folder_path, root)) continue;
        auto reachable = reachable_through_directories(checks, root, folder_path);
        if (!reachable) return err(reachable.error());
        if (!*reachable || walk_skips_folder(root, folder_path) || in_nested_root(nested, folder_path)) continue;
        FolderListing& group = group_of(groups, index, folder_path);
        auto names = stored_names->read(folder_id);
        if (!names) return err(names.error().message);
        if (auto added = add_files_still_on_disk(checks, group, *names); !added) return err(added.error());
    }
    std::stable_sort(groups.begin(), groups.end(), [](const FolderListing& a, const FolderListing& b) {
        return folder_path_less(a.folder_path, b.folder_path);
    });
    return checks.elapsed_ns();
}

}  // namespace kestil::indexer
