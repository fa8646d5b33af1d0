// The archive checks and the writer, both over libarchive's reader.
#include "platform/archive/tar_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::archive {
namespace {

// Checks a gzip-compressed tar held in memory and writes it below an existing folder. Both public
// functions go through walk, which reads each header, has check_entry turn it into a CheckedEntry,
// applies the limits and only then calls the visitor. Inspection passes a visitor that does
// nothing, while unpacking passes write_entry, so both apply the same header rules. Writing works
// relative to open folder descriptors and follows no link below the destination. Entries are
// handled in archive order, in a single pass.
struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

Result<ArchiveReader> open_reader(std::string_view bytes) {
    ArchiveReader a(archive_read_new());
    if (!a) return err("out of memory");
    // gzip only: it is built into libarchive, so no decompressor program can be started.
    if (archive_read_support_filter_gzip(a.get()) != ARCHIVE_OK || archive_read_support_format_tar(a.get()) != ARCHIVE_OK)
        return err("the archive reader lacks gzip or tar support");
    // libarchive reads straight from this buffer without copying it, so the bytes must outlive the
    // reader.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return err(std::string("not a gzip-compressed tar archive: ") + archive_error_string(a.get()));
    return a;
}

enum class Kind { File, Directory, Symlink };

// What a visitor gets to see: parts is never empty, size stays 0 except for files, and link_target
// is filled only for symlinks.
struct CheckedEntry {
    std::vector<std::string> parts;  // the normalised name, component by component
    Kind kind = Kind::File;
    std::uint64_t size = 0;
    bool executable = false;
    std::string link_target;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Splits at slashes and drops empty and "." components, so "./a//b/" becomes a, b. A ".." is
// refused anywhere, even where it would cancel out as in "a/../b". The result may be empty, as for
// "./", and check_entry deals with that.
Result<std::vector<std::string>> split_name(std::string_view name) {
    if (name.empty()) return err("empty name");
    if (name.front() == '/') return err("absolute name");
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes name.size() so that the step past the last slash still ends the loop; a
    // trailing slash yields one empty part, which is dropped.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const auto part = name.substr(start, slash - start);
        if (part == "..") return err("name with \"..\"");
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    return parts;
}

// A relative target, resolved from the link's own folder, must stay inside the tree.
// ".." may only lead the target: after a name it could climb out of another link
// ("s/.." where s points to "."), which no lexical check can see.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // For a link at a/b/l the depth is 2, so "../../x" reaches 0 and passes, while "../../../x"
    // falls to -1 and is refused.
    long depth = static_cast<long>(link_parts.size()) - 1;  // folders above the link inside the tree
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto slash = target.find('/', start);
        if (slash == std::string_view::npos) slash = target.size();
        const auto part = target.substr(start, slash - start);
        if (part == "..") {
            // Once a real name has been seen any further ".." is refused, even a harmless
            // "x/../y". The count can be relied on because open_parent enters no links, so the
            // link's folder really lies that deep.
            if (named || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = slash + 1;
    }
    return true;
}

// Has three outcomes: an error for an entry that must stop the whole archive, an empty optional
// for one to skip, and otherwise the checked entry.
Result<std::optional<CheckedEntry>> check_entry(struct archive_entry* entry, const ArchiveLimits& limits) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return err("an entry without a name");
    const std::string name = raw;
    auto refuse = [&](const std::string& why) { return err("unsafe archive entry \"" + name + "\": " + why); };
    if (name.size() > limits.max_name_bytes) return refuse("name too long");
    auto parts = split_name(name);
    if (!parts) return refuse(parts.error());
    // Tested before the file type, because a hard link can be reported as a regular file and would
    // then be written as a file of its own.
    if (archive_entry_hardlink(entry)) return refuse("hard link");
    CheckedEntry out;
    out.parts = std::move(*parts);
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            out.kind = Kind::File;
            if (archive_entry_size(entry) < 0) return refuse("negative size");
            out.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            // Only the question whether any execute bit is set survives; the archive's other mode
            // bits, such as setuid, are never carried over.
            out.executable = (archive_entry_perm(entry) & 0111) != 0;
            break;
        case AE_IFDIR:
            out.kind = Kind::Directory;
            break;
        case AE_IFLNK: {
            out.kind = Kind::Symlink;
            const char* target = archive_entry_symlink(entry);
            // The link's own parts must already be set, since the target is judged by how deep the
            // link lies.
            if (!target || !link_stays_inside(out.parts, target)) return refuse("link pointing outside the tree");
            out.link_target = target;
            break;
        }
        default:
            return refuse("device, pipe or socket");
    }
    // Only a directory may stand for the root of the tree; a file or link with such a name has
    // nothing to be created as.
    if (out.parts.empty()) {
        if (out.kind == Kind::Directory) return std::optional<CheckedEntry>();  // "./" itself
        return refuse("empty name");
    }
    return std::optional<CheckedEntry>(std::move(out));
}

// Walks every entry's header through `visit`; enforces the limits on the way.
template <class Visit>
Result<ArchiveSummary> walk(std::string_view bytes, const ArchiveLimits& limits, Visit&& visit) {
    auto reader = open_reader(bytes);
    if (!reader) return err(reader.error());
    struct archive* a = reader->get();
    ArchiveSummary summary;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's warnings count as damage too, as anything but ARCHIVE_OK ends the walk.
        if (rc != ARCHIVE_OK) return err(std::string("damaged archive: ") + archive_error_string(a));
        // Counted before the check, so skipped "./" entries use up the limit as well. Exactly
        // max_entries entries are still accepted.
        if (++summary.entries > limits.max_entries) return err("the archive holds too many entries");
        auto checked = check_entry(entry, limits);
        if (!checked) return err(checked.error());
        if (!*checked) continue;
        // The sum uses the sizes declared in the headers and is tested before the visitor runs, so
        // the entry that exceeds the limit is not written. write_file holds the data to the
        // declared size, which keeps this sum meaningful.
        summary.total_bytes += (*checked)->size;
        if (summary.total_bytes > limits.max_total_bytes) return err("the archive unpacks to too many bytes");
        // The visitor may leave the entry's data unread; the next header call skips over it.
        if (auto ok = visit(a, **checked); !ok) return err(ok.error());
    }
    return summary;
}

std::string os_failure(const std::string& what, const std::string& name, int errnum) {
    return "cannot " + what + " \"" + name + "\": " + platform::os_error_text(errnum);
}

// Opens (creating when missing) each folder of `parts` except the last, never through a link.
Result<platform::UniqueFd> open_parent(int root, const std::vector<std::string>& parts) {
    // Works on a duplicate, so that replacing dir on the way down never closes the caller's root
    // descriptor.
    platform::UniqueFd dir(::dup(root));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW together with O_DIRECTORY makes a symlink in the way an error, so an earlier
        // link entry cannot redirect later ones. This holds for links that were in the destination
        // before, too.
        int fd = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is accepted because something may have created the name since the first
            // attempt; the second openat decides whether it is a real folder.
            if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                return err(os_failure("create folder", parts[i], errno));
            fd = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return err(os_failure("enter folder (a link or a file is in the way)", parts[i], errno));
        dir = platform::UniqueFd(fd);
    }
    return dir;
}

Status write_file(struct archive* a, int parent, const CheckedEntry& e) {
    const std::string& name = e.parts.back();
    // O_EXCL refuses a name that already exists, so a repeated file entry or an older file in the
    // destination is an error and is never overwritten.
    platform::UniqueFd fd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   e.executable ? 0755 : 0644));
    if (!fd.valid()) return err(os_failure("create file", joined(e.parts), errno));
    std::uint64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return err(std::string("damaged archive: ") + archive_error_string(a));
        // Checked before writing: with a size of 100, a block of 20 bytes at offset 90 is refused.
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > e.size)
            return err("damaged archive: \"" + joined(e.parts) + "\" holds more data than its size");
        const char* p = static_cast<const char*>(block);
        std::size_t left = size;
        off_t at = offset;
        while (left > 0) {
            // pwrite may write less than asked, so pointer, offset and remainder advance together.
            // Writing at the block's offset leaves gaps of a sparse file as holes that read as
            // zeros.
            const ssize_t n = ::pwrite(fd.get(), p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(os_failure("write", joined(e.parts), errno));
            p += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        written += size;
    }
    // Blocks carry only stored data, so a file ending in a hole would come out short without
    // setting its length here.
    if (::ftruncate(fd.get(), static_cast<off_t>(e.size)) != 0) return err(os_failure("write", joined(e.parts), errno));
    // Only mode bits we chose: umask must not take the executable bit away from the program.
    if (::fchmod(fd.get(), e.executable ? 0755 : 0644) != 0) return err(os_failure("set mode of", joined(e.parts), errno));
    if (::fsync(fd.get()) != 0) return err(os_failure("write", joined(e.parts), errno));
    (void)written;
    return {};
}

Status write_entry(struct archive* a, int root, const CheckedEntry& e) {
    auto parent = open_parent(root, e.parts);
    if (!parent) return err(parent.error());
    const std::string& name = e.parts.back();
    switch (e.kind) {
        case Kind::File:
            return write_file(a, parent->get(), e);
        case Kind::Directory: {
            if (::mkdirat(parent->get(), name.c_str(), 0755) == 0) return {};
            struct stat st{};
            // A folder may be listed twice or already exist through open_parent. The entry itself
            // is examined without following links, so a symlink to a folder does not pass as one.
            if (errno == EEXIST && ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                return {};
            return err(os_failure("create folder", joined(e.parts), errno));
        }
        case Kind::Symlink:
            // Fails on an existing name, so a link never replaces an earlier entry.
            if (::symlinkat(e.link_target.c_str(), parent->get(), name.c_str()) != 0)
                return err(os_failure("create link", joined(e.parts), errno));
            return {};
    }
    return {};
}

}  // namespace

// Judges headers only: names, types, link targets, counts and declared sizes. Damage within a
// file's data may show only when unpacking.
Result<ArchiveSummary> inspect_archive(std::string_view bytes, const ArchiveLimits& limits) {
    return walk(bytes, limits, [](struct archive*, const CheckedEntry&) -> Status { return {}; });
}

// The destination must exist and must not itself be a symlink. An error stops at the entry
// concerned, and what was written before it stays in the folder for the caller to deal with.
Status unpack_archive(std::string_view bytes, const std::string& dest, const ArchiveLimits& limits) {
    platform::UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return err(os_failure("open folder", dest, errno));
    auto done = walk(bytes, limits, [&](struct archive* a, const CheckedEntry& e) { return write_entry(a, root.get(), e); });
    if (!done) return err(done.error());
    if (::fsync(root.get()) != 0) return err(os_failure("write", dest, errno));
    return {};
}

}  // namespace kestil::archive
