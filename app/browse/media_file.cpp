// Managed media paths and link-safe opening.
#include "app/browse/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/path_key.h"

namespace kestil::browse {

OpenFile::OpenFile(int fd, std::uint64_t size, std::string path)
    : fd_(new int(fd),
          [](const int* p) {
              ::close(*p);
              delete p;
          }),
      size_(size),
      path_(std::move(path)) {}

Result<std::string> OpenFile::read_at(std::uint64_t offset, std::size_t n) const {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd(), out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(std::string("read failed: ") + std::strerror(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string MediaLocation::path() const { return join_path(folder, filename); }

Result<std::optional<MediaLocation>> managed_media_location(const db::DataPaths& paths, std::int64_t id) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto st = conn->prepare(
        "SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id "
        "WHERE m.id = ?1 AND f.managed = 1");
    if (!st) return err(st.error().text());
    st->bind(1, id);
    auto s = st->step();
    if (!s) return err(s.error().text());
    if (*s == db::Step::Done) return std::optional<MediaLocation>();
    return std::optional<MediaLocation>(MediaLocation{st->column_text(0), st->column_text(1)});
}

namespace {

// The longest non-excluded root that holds `folder`.
std::optional<std::string> root_of(const db::DataPaths& paths, const std::string& folder) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return std::nullopt;
    auto st = conn->prepare("SELECT path FROM root WHERE policy != 0");
    if (!st) return std::nullopt;
    std::optional<std::string> best;
    for (;;) {
        auto s = st->step();
        if (!s || *s == db::Step::Done) break;
        std::string root = path_key(st->column_text(0));
        if (path_is_within(folder, root) && (!best || root.size() > best->size())) best = root;
    }
    return best;
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> descriptor_target(int fd) {
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Result<OpenFile, OpenRefusal> open_regular_file(const std::string& path) {
    // Non-blocking so that a FIFO planted under the name cannot stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return err(errno == ELOOP ? OpenRefusal::OutsideRoot : OpenRefusal::Missing);
    struct stat sb{};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return err(OpenRefusal::NotRegular);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return OpenFile(fd, static_cast<std::uint64_t>(sb.st_size), path);
}

Result<OpenFile, OpenRefusal> open_managed_media(const db::DataPaths& paths, std::int64_t id) {
    auto loc = managed_media_location(paths, id);
    if (!loc || !*loc) return err(OpenRefusal::Missing);
    const MediaLocation& m = **loc;
    if (m.filename.empty() || m.filename == "." || m.filename == ".." ||
        m.filename.find('/') != std::string::npos || m.folder.empty() || m.folder.front() != '/') {
        return err(OpenRefusal::Missing);
    }
    const std::string folder = path_key(m.folder);
    auto root = root_of(paths, folder);
    if (!root) return err(OpenRefusal::OutsideRoot);
    auto real_root = real_path(*root);
    if (!real_root) return err(OpenRefusal::Missing);

    auto file = open_regular_file(join_path(folder, m.filename));
    if (!file) return file;
    // The file must be where its stored path says, seen from the resolved root: any
    // link below the root would show up as a different resolved path.
    std::string expected = *real_root;
    if (folder.size() > root->size()) expected = join_path(expected, folder.substr(root->size() + (*root == "/" ? 0 : 1)));
    expected = join_path(expected, m.filename);
    auto actual = descriptor_target(file->fd());
    if (!actual || *actual != expected) return err(OpenRefusal::OutsideRoot);
    return file;
}

}  // namespace kestil::browse
