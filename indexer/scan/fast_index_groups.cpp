// complete_fast_index_groups over lstat, with a per-call directory cache.
#include "indexer/scan/fast_index_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "common/path_key.h"
#include "library/store/media/media_sql.h"
#include "media/metadata/media_kind.h"
#include "indexer/scan/enumerate_root.h"
#include "platform/os_error.h"

namespace kestil::indexer {

namespace {

enum class DirState { directory, not_directory, missing };

}  // namespace

Result<std::uint64_t> complete_fast_index_groups(db::Connection& library, const std::string& root,
                                                 const std::vector<roots::RootSetting>& roots,
                                                 std::vector<FolderListing>& groups, bool stage_timing) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t file_metadata_ns = 0;
    auto timed_lstat = [&](const std::string& path, struct stat& st) {
        const auto start = Clock::now();
        const int rc = ::lstat(path.c_str(), &st);
        const int e = errno;
        if (stage_timing)
            file_metadata_ns += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        errno = e;
        return rc;
    };

    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < groups.size(); ++i) index.emplace(groups[i].folder_path, i);

    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) != 0) return err(root + ": " + platform::os_error_text(errno));

    std::unordered_map<std::string, DirState> cache{{root, DirState::directory}};
    auto dir_state = [&](const std::string& dir) -> Result<DirState> {
        if (auto it = cache.find(dir); it != cache.end()) return it->second;
        struct stat st {};
        DirState state = DirState::directory;
        if (timed_lstat(dir, st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return err(dir + ": " + platform::os_error_text(errno));
            state = DirState::missing;
        } else if (!S_ISDIR(st.st_mode)) {
            state = DirState::not_directory;
        }
        cache.emplace(dir, state);
        return state;
    };

    auto folders = list_folders_under_root(library, root);
    if (!folders) return err(folders.error());
    const auto nested = nested_roots_of(root, roots);
    auto names_stmt = library.prepare(store::media::sql::kFileNamesOfFolder);
    if (!names_stmt) return err(names_stmt.error().message);

    for (const auto& [folder_id, folder_path] : *folders) {
        if (!path_under_root(folder_path, root)) continue;
        // Every directory from the root down to the folder must still be a real directory.
        bool usable = true;
        const std::size_t root_len = root == "/" ? 0 : root.size();
        for (std::size_t pos = root_len + 1; usable && pos <= folder_path.size();) {
            auto slash = folder_path.find('/', pos);
            if (slash == std::string::npos) slash = folder_path.size();
            auto state = dir_state(folder_path.substr(0, slash));
            if (!state) return err(state.error());
            if (*state != DirState::directory) usable = false;
            pos = slash + 1;
        }
        if (!usable) continue;
        bool hidden = false;
        if (folder_path.size() > root_len + 1) {
            const std::string rel = folder_path.substr(root_len + 1);
            std::size_t pos = 0;
            for (;;) {
                const auto slash = rel.find('/', pos);
                const auto part = std::string_view(rel).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
                if (is_skipped_directory_name(part)) hidden = true;
                if (slash == std::string::npos) break;
                pos = slash + 1;
            }
        }
        if (hidden) continue;
        bool in_nested = false;
        for (const auto& n : nested)
            if (path_under_root(folder_path, n)) in_nested = true;
        if (in_nested) continue;

        auto it = index.find(folder_path);
        if (it == index.end()) {
            it = index.emplace(folder_path, groups.size()).first;
            groups.push_back(FolderListing{folder_path, {}});
        }
        std::unordered_set<std::string> listed;
        for (const auto& r : groups[it->second].records) listed.insert(r.filename);

        names_stmt->reset();
        names_stmt->bind(1, folder_id);
        std::vector<std::string> names;
        for (;;) {
            auto step = names_stmt->step();
            if (!step) return err(step.error().message);
            if (*step == db::Step::Done) break;
            names.push_back(names_stmt->column_text(0));
        }
        for (const auto& name : names) {
            if (listed.count(name)) continue;
            const std::string full = join_path(folder_path, name);
            if (!media::media_kind_by_extension(full)) continue;
            struct stat st {};
            if (timed_lstat(full, st) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) continue;
                return err(full + ": " + platform::os_error_text(errno));
            }
            if (!S_ISREG(st.st_mode)) continue;  // as the walk: regular files only
            platform::EntryStat es;
            es.kind = platform::EntryKind::file;
            es.size = st.st_size;
            es.mtime_sec = st.st_mtim.tv_sec;
            es.mtime_nsec = st.st_mtim.tv_nsec;
            auto& group = groups[it->second];
            group.records.push_back(file_record_from_stat(name, es, group.records.size()));
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const FolderListing& a, const FolderListing& b) {
        return folder_path_less(a.folder_path, b.folder_path);
    });
    return file_metadata_ns;
}

}  // namespace kestil::indexer
