// Export names, and moving a finished file under the first free one.
#include "edit/export/export_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/i18n.h"
#include "common/utf8.h"
#include "platform/os_error.h"

namespace kestil::edit {

namespace {

// The last path component; empty when the path names no file ("", "/", "a/..", ".").
std::string_view source_file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

// Position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return dot;
}

// The file system has no such rename (an older kernel, a FUSE file system without it).
bool rename_flag_refused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }
// The file system has no hard links either (FAT, some FUSE file systems).
bool link_refused(int e) { return e == EPERM || e == ENOSYS || e == EOPNOTSUPP; }

enum class Moved { done, taken, unsupported, failed };

// One candidate: the rename first; the link where the rename has no such flag.
Moved move_once(int from_dir, const std::string& from, int to_dir, const std::string& to, const NoReplaceMove& move,
                int& error) {
    if (move.rename_noreplace(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return Moved::done;
    error = errno;
    if (error == EEXIST) return Moved::taken;
    if (!rename_flag_refused(error)) return Moved::failed;
    if (move.link(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
        error = errno;
        if (error == EEXIST) return Moved::taken;
        return link_refused(error) ? Moved::unsupported : Moved::failed;
    }
    // Published; a name left behind in the private folder goes with that folder.
    (void)::unlinkat(from_dir, from.c_str(), 0);
    return Moved::done;
}

}  // namespace

std::string export_stem(std::string_view source_path) {
    const std::string_view name = source_file_name(source_path);
    const auto dot = extension_dot(name);
    return utf8_lossy(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string source_extension(std::string_view source_path) {
    const std::string_view name = source_file_name(source_path);
    const auto dot = extension_dot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string export_file_name(std::string_view stem, std::uint32_t n, std::string_view extension) {
    std::string name(stem);
    if (n != 0) {
        name.push_back('-');
        name.append(std::to_string(n));
    }
    if (!extension.empty()) {
        name.push_back('.');
        name.append(extension);
    }
    return name;
}

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

int link_at(int from_dir, const char* from, int to_dir, const char* to) {
    return ::linkat(from_dir, from, to_dir, to, 0);
}

Result<std::string> move_to_free_name(int from_dir, const std::string& from_name, const ExportFolder& folder,
                                      std::string_view stem, std::string_view extension, const NoReplaceMove& move) {
    for (std::uint32_t n = 0; n < kExportNameCandidates; ++n) {
        std::string name = export_file_name(stem, n, extension);
        int error = 0;
        switch (move_once(from_dir, from_name, folder.fd(), name, move, error)) {
            case Moved::done: return name;
            case Moved::taken: continue;
            case Moved::unsupported:
                return err(i18n::tr("indexer.export_move_unsupported", {{"path", folder.path()}}));
            case Moved::failed: return err(platform::os_error_text(error));
        }
    }
    return err(kNoFreeName);
}

Status free_name_exists(const ExportFolder& folder, std::string_view stem, std::string_view extension) {
    for (std::uint32_t n = 0; n < kExportNameCandidates; ++n) {
        const std::string name = export_file_name(stem, n, extension);
        struct stat st {};
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno == ENOENT) return {};
        return err(platform::os_error_text(errno));
    }
    return err(kNoFreeName);
}

}  // namespace kestil::edit
