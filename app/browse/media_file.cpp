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
#include "library/store/media/media_files.h"
#include "library/store/roots/root_rows.h"

namespace kestil::browse {

// Opens library files by media id and checks that each descriptor lies where the database says.
// open_checked does this for both id-based entry points: it reads the row and the roots, opens the
// file, then compares the path the kernel reports with one built from the resolved root. As the
// check looks at the open descriptor, it judges the file that will be read, not whatever the name
// leads to later. Copies of OpenFile share one descriptor, and the last to go closes it.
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
        // A positioned read leaves the descriptor's own offset alone, so owners sharing it do not
        // disturb one another.
        ssize_t r = ::pread(fd(), out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(std::string("read failed: ") + std::strerror(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    // Cuts the buffer to what was read: 50 bytes asked at offset 90 of a 100-byte file return 10,
    // and an offset past the end returns an empty string.
    out.resize(got);
    return out;
}

Result<std::optional<MediaLocation>> managed_media_location(const std::string& library_db, std::int64_t id) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto location = store::media::managed_media_location(*conn, id);
    if (!location) return err(location.error().text());
    return std::move(*location);
}

namespace {

// The longest scanned root that holds `folder`.
std::optional<std::string> root_of(db::Connection& conn, const std::string& folder) {
    auto roots = store::roots::scanned_root_paths(conn);
    // A failed read of the roots looks the same as no matching root, so open_checked refuses with
    // OutsideRoot.
    if (!roots) return std::nullopt;
    std::optional<std::string> best;
    for (const auto& stored : *roots) {
        std::string root = path_key(stored);
        // Both sides have been through path_key, so they compare in one form. With roots /a and
        // /a/b, folder /a/b/c belongs to /a/b, whatever order the rows come in.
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
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Result<OpenFile, OpenRefusal> open_regular_file(const std::string& path) {
    // Non-blocking so that a FIFO planted under the name cannot stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With O_NOFOLLOW a link as the last name fails with ELOOP. Links in earlier folders are still
    // followed here; open_checked finds those by comparing paths. Any other error, a denied
    // permission included, is reported as Missing.
    if (fd < 0) return err(errno == ELOOP ? OpenRefusal::OutsideRoot : OpenRefusal::Missing);
    struct stat sb{};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return err(OpenRefusal::NotRegular);
    }
    int flags = ::fcntl(fd, F_GETFL);
    // The flag was needed only for the open and is cleared before the descriptor is handed on for
    // reading.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here OpenFile owns the descriptor. The size is the one at opening and does not follow
    // later growth.
    return OpenFile(fd, static_cast<std::uint64_t>(sb.st_size), path);
}

namespace {

struct OpenedMedia {
    OpenFile file;
    std::string real_path;
};

Result<OpenedMedia, OpenRefusal> open_checked(const std::string& library_db, std::int64_t id) {
    // One connection serves the row and the roots.
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(OpenRefusal::Missing);
    auto loc = store::media::managed_media_location(*conn, id);
    if (!loc || !*loc) return err(OpenRefusal::Missing);
    const MediaLocation& m = **loc;
    // The name must be a single component and the folder absolute, so that joining them cannot
    // climb out of the folder.
    if (!is_plain_file_name(m.filename) || m.folder.empty() || m.folder.front() != '/') return err(OpenRefusal::Missing);
    const std::string folder = path_key(m.folder);
    auto root = root_of(*conn, folder);
    if (!root) return err(OpenRefusal::OutsideRoot);
    // The root itself may be a link, so it is resolved before the comparison; a root that cannot
    // be resolved counts as Missing.
    auto real_root = real_path(*root);
    if (!real_root) return err(OpenRefusal::Missing);

    auto file = open_regular_file(join_path(folder, m.filename));
    if (!file) return err(file.error());
    // The file must be where its stored path says, seen from the resolved root: any
    // link below the root would show up as a different resolved path.
    std::string expected = *real_root;
    // Puts the part below the root onto the resolved root: root /pics, folder /pics/2020 and real
    // root /disk/pics give /disk/pics/2020. The extra 1 skips the slash, which root "/" already
    // contains.
    if (folder.size() > root->size()) expected = join_path(expected, folder.substr(root->size() + (*root == "/" ? 0 : 1)));
    expected = join_path(expected, m.filename);
    auto actual = descriptor_target(file->fd());
    // On refusal the local OpenFile closes the descriptor. A file deleted since the open also
    // fails here, because Linux adds a suffix to its reported path.
    if (!actual || *actual != expected) return err(OpenRefusal::OutsideRoot);
    return OpenedMedia{std::move(*file), std::move(expected)};
}

}  // namespace

Result<OpenFile, OpenRefusal> open_managed_media(const std::string& library_db, std::int64_t id) {
    auto opened = open_checked(library_db, id);
    if (!opened) return err(opened.error());
    return std::move(opened->file);
}

Result<std::string, OpenRefusal> managed_media_real_path(const std::string& library_db, std::int64_t id) {
    auto opened = open_checked(library_db, id);
    if (!opened) return err(opened.error());
    // The descriptor closes on return, so the path describes the file as it was when checked and
    // holds nothing open.
    return std::move(opened->real_path);
}

}  // namespace kestil::browse
