// The directory walker. Each directory is read whole when it is entered (names and their
// fstatat results), so at most one directory stream is open at a time; descriptors of the
// upper levels stay open for openat so a renamed parent cannot redirect the walk.
#include "platform/fs/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Levels deeper than this open their children by full path instead of keeping a descriptor.
constexpr std::size_t kMaxOpenLevels = 10;

EntryStat entry_stat_of(const struct stat& st) {
    EntryStat s;
    if (S_ISDIR(st.st_mode)) s.kind = EntryKind::directory;
    else if (S_ISREG(st.st_mode)) s.kind = EntryKind::file;
    else if (S_ISLNK(st.st_mode)) s.kind = EntryKind::symlink;
    else s.kind = EntryKind::other;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return s;
}

// The errors that mean "this directory is no longer the one that was listed".
bool vanished_error(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Listed {
    std::string name;
    EntryStat stat;
};

struct Level {
    std::string path;
    std::size_t depth = 0;
    Fd fd;  // kept only for shallow levels
    std::vector<Listed> entries;
    std::size_t next = 0;
};

// Reads every entry of the open directory `fd` (which it takes over). ENOENT of a single entry
// means it vanished after readdir and it is left out.
Result<std::vector<Listed>, int> read_entries(int fd) {
    const int stream_fd = ::dup(fd);
    if (stream_fd < 0) return err(errno);
    DIR* dir = ::fdopendir(stream_fd);
    if (!dir) {
        const int e = errno;
        ::close(stream_fd);
        return err(e);
    }
    std::vector<Listed> out;
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (!d) {
            const int e = errno;
            ::closedir(dir);
            if (e != 0) return err(e);
            return out;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            if (e == ENOENT) continue;
            ::closedir(dir);
            return err(e);
        }
        out.push_back(Listed{d->d_name, entry_stat_of(st)});
    }
}

}  // namespace

std::string_view WalkEntry::name() const {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || depth == 0) return path;
    return std::string_view(path).substr(slash + 1);
}

std::string WalkFailure::text() const { return path + ": " + os_error_text(error); }

Result<WalkOutcome, WalkFailure> walk_directory_tree(const std::string& root, const WalkVisitor& visit,
                                                     const WalkSeams& seams) {
    auto fault = [&](const std::string& dir) { return seams.dir_open_fault ? seams.dir_open_fault(dir) : 0; };
    WalkOutcome outcome;

    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) != 0) return err(WalkFailure{root, errno});
    if (!S_ISDIR(root_st.st_mode)) return err(WalkFailure{root, ENOTDIR});
    outcome.root_dev = static_cast<std::uint64_t>(root_st.st_dev);
    outcome.root_ino = static_cast<std::uint64_t>(root_st.st_ino);

    WalkEntry root_entry{root, 0, entry_stat_of(root_st), false};
    const WalkAction root_action = visit(root_entry);
    if (root_action == WalkAction::stop) {
        outcome.stopped = true;
        return outcome;
    }
    if (root_action == WalkAction::skip_subtree) return outcome;

    if (int e = fault(root)) return err(WalkFailure{root, e});
    Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0) return err(WalkFailure{root, errno});
    auto root_entries = read_entries(root_fd.get());
    if (!root_entries) return err(WalkFailure{root, root_entries.error()});

    std::vector<Level> stack;
    stack.push_back(Level{root, 0, std::move(root_fd), std::move(root_entries).value(), 0});

    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        Listed& listed = level.entries[level.next++];
        WalkEntry entry{join_path(level.path, listed.name), level.depth + 1, listed.stat, false};
        entry.mount_point = entry.stat.kind == EntryKind::directory && entry.stat.dev != outcome.root_dev;

        const WalkAction action = visit(entry);
        if (action == WalkAction::stop) {
            outcome.stopped = true;
            return outcome;
        }
        if (entry.stat.kind != EntryKind::directory || action == WalkAction::skip_subtree) continue;
        if (entry.mount_point) {
            outcome.unvisited_subtrees.push_back(entry.path);
            continue;
        }

        int e = fault(entry.path);
        Fd child;
        if (e == 0) {
            constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            const int fd = level.fd.get() >= 0 ? ::openat(level.fd.get(), listed.name.c_str(), flags)
                                               : ::open(entry.path.c_str(), flags);
            if (fd < 0) e = errno;
            child = Fd(fd);
        }
        if (e == 0) {
            // The directory must still be the one that was listed.
            struct stat st {};
            if (::fstat(child.get(), &st) != 0) e = errno;
            else if (static_cast<std::uint64_t>(st.st_dev) != entry.stat.dev ||
                     static_cast<std::uint64_t>(st.st_ino) != entry.stat.ino)
                e = ENOENT;
        }
        std::vector<Listed> entries;
        if (e == 0) {
            auto read = read_entries(child.get());
            if (read) entries = std::move(read).value();
            else e = read.error();
        }
        if (e != 0) {
            // One unreadable directory (a root-owned lost+found, a folder without permission)
            // must not cost the walk everything else.
            if (!vanished_error(e)) outcome.unreadable.push_back(WalkFailure{entry.path, e});
            outcome.unvisited_subtrees.push_back(entry.path);
            continue;
        }
        const std::size_t depth = entry.depth;
        if (depth >= kMaxOpenLevels) child.reset();
        // `level` may dangle after the push.
        stack.push_back(Level{std::move(entry.path), depth, std::move(child), std::move(entries), 0});
    }
    return outcome;
}

}  // namespace kestil::platform
