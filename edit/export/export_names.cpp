// Claiming export names by exclusive creation.
#include "edit/export/export_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path_key.h"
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

Result<ClaimedExportFile> free_export_path(const ExportFolder& folder, const std::string& source,
                                           std::string_view extension, const ClaimRecord* record) {
    const std::string stem = export_stem(source);
    for (std::uint32_t n = 0; n < kExportNameCandidates; ++n) {
        std::string name = export_file_name(stem, n, extension);
        if (record) {
            auto take = record->before(name);
            if (!take) return err(std::move(take).error());
            if (!*take) continue;
        }
        // O_EXCL also refuses a symbolic link of that name, dangling or not.
        platform::UniqueFd fd(
            ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            const int e = errno;
            if (record) record->refused(name);
            if (e == EEXIST) continue;
            return err(platform::os_error_text(e));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            const int e = errno;
            ::unlinkat(folder.fd(), name.c_str(), 0);
            return err(platform::os_error_text(e));
        }
        std::string path = folder.file(name);
        return ClaimedExportFile{std::move(path), std::move(name), folder.fd(), std::move(fd), st.st_dev, st.st_ino};
    }
    return err(kNoFreeName);
}

bool name_holds(int folder_fd, const std::string& name, dev_t device, ino_t inode) {
    struct stat st {};
    return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == device && st.st_ino == inode;
}

bool claim_still_held(const ClaimedExportFile& claim) {
    return name_holds(claim.folder_fd, claim.name, claim.device, claim.inode);
}

Status discard_claim(ClaimedExportFile& claim) {
    claim.fd.reset();
    if (!claim_still_held(claim)) return {};
    if (::unlinkat(claim.folder_fd, claim.name.c_str(), 0) != 0 && errno != ENOENT)
        return err(platform::os_error_text(errno));
    return {};
}

}  // namespace kestil::edit
