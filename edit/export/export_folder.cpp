// Opening, and where needed creating, the export folder one component at a time.
#include "edit/export/export_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/i18n.h"
#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::edit {

namespace {

// Turns an absolute path into an open folder descriptor. ExportFolder::open tries the whole path
// in one call and, when something is missing or is no directory, walks from the root, with step
// opening or making each component relative to the descriptor of the one before. open_existing
// makes only the single call and so creates nothing. Both first refuse a path that is not
// absolute.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Status not_a_folder(const std::string& path) { return err(i18n::tr("indexer.export_folder_not_directory", {{"path", path}})); }

// `key`: indexer.export_folder_create_failed or indexer.export_folder_open_failed.
Status os_failure(std::string_view key, const std::string& path, int e) {
    return err(i18n::tr(key, {{"path", path}, {"error", platform::os_error_text(e)}}));
}

constexpr std::string_view kCreateFailed = "indexer.export_folder_create_failed";
constexpr std::string_view kOpenFailed = "indexer.export_folder_open_failed";

// The next component under `parent`: opened, or made and then opened without following a
// link. Once a folder of ours is in the path (`ours`), no link is followed any more.
Result<platform::UniqueFd> step(int parent, const std::string& name, const std::string& path, bool& ours) {
    // `ours` is the caller's flag and stays set for the rest of the walk: in /a/b/c with b made
    // here, a may be a link, c may not.
    platform::UniqueFd next(::openat(parent, name.c_str(), kDirFlags | (ours ? O_NOFOLLOW : 0)));
    if (next.valid()) return next;
    // Copied now, since mkdirat below may overwrite errno.
    int e = errno;
    if (e == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0) {
            ours = true;
        } else if (errno != EEXIST) {
            return err(os_failure(kCreateFailed, path, errno).error());
        }
        // Made by us or by someone just now: never entered through a link either way.
        next = platform::UniqueFd(::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW));
        if (next.valid()) return next;
        e = errno;
    }
    // With O_DIRECTORY and O_NOFOLLOW a link fails with one of these two, so it is reported as not
    // a folder.
    if (e == ENOTDIR || e == ELOOP) return err(not_a_folder(path).error());
    return err(os_failure(kOpenFailed, path, e).error());
}

Status check_absolute(const std::string& path) {
    // A NUL inside would end c_str() early, and a shorter path than the one kept would be opened.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return err(i18n::tr("indexer.export_folder_not_absolute", {{"path", path}}));
    return {};
}

}  // namespace

Result<ExportFolder> ExportFolder::open(std::string_view dir) {
    std::string path(dir);
    if (auto absolute = check_absolute(path); !absolute) return err(absolute.error());
    platform::UniqueFd whole(::open(path.c_str(), kDirFlags));
    if (whole.valid()) return ExportFolder(std::move(path), std::move(whole));
    // ENOTDIR also goes on to the walk, which stops at the component that is not a directory and
    // names it in the error.
    if (errno != ENOENT && errno != ENOTDIR) return err(os_failure(kOpenFailed, path, errno).error());

    platform::UniqueFd current(::open("/", kDirFlags));
    if (!current.valid()) return err(os_failure(kOpenFailed, "/", errno).error());
    std::string walked;
    bool ours = false;
    std::size_t pos = 1;
    // For /a//b, pos 1 gives a, pos 3 an empty name that is skipped, pos 4 gives b, and pos 6 ends
    // the loop, being past size 5.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        walked += "/" + name;
        auto next = step(current.get(), name, walked, ours);
        if (!next) return err(std::move(next).error());
        current = std::move(*next);
    }
    return ExportFolder(std::move(path), std::move(current));
}

Result<ExportFolder> ExportFolder::open_existing(std::string_view dir) {
    std::string path(dir);
    if (auto absolute = check_absolute(path); !absolute) return err(absolute.error());
    platform::UniqueFd fd(::open(path.c_str(), kDirFlags));
    if (fd.valid()) return ExportFolder(std::move(path), std::move(fd));
    if (errno == ENOTDIR || errno == ELOOP) return err(not_a_folder(path).error());
    return err(os_failure(kOpenFailed, path, errno).error());
}

std::string ExportFolder::file(std::string_view name) const { return join_path(path_, name); }

}  // namespace kestil::edit
