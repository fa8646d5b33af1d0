// The recursive inotify watcher: one inotify instance, one watch per directory, one reading
// thread that turns kernel events into path lists and keeps the watch set in step with the
// directories that appear, move and vanish.
#include "platform/watch/folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/path_key.h"
#include "platform/disk_info.h"
#include "platform/os_error.h"

namespace kestil::watch {

namespace {

constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                   IN_EXCL_UNLINK;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirEntryInfo {
    bool is_dir = false;
    dev_t dev = 0;
};

// lstat: links are reported, never entered.
std::optional<DirEntryInfo> entry_info(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return DirEntryInfo{S_ISDIR(st.st_mode), st.st_dev};
}

std::vector<std::string> list_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

}  // namespace

InotifyCalls system_inotify_calls() {
    return InotifyCalls{
        [] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); },
        [](int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); },
        [](int fd, int wd) { return ::inotify_rm_watch(fd, wd); },
        [](int fd, void* buffer, unsigned long size) { return static_cast<long>(::read(fd, buffer, size)); },
    };
}

struct FolderWatcher::State {
    State(int inotify_fd, int wake_fd, int mounts_fd, WatchSender sender, InotifyCalls c)
        : fd(inotify_fd), wake(wake_fd), mounts(mounts_fd), out(std::move(sender)), calls(std::move(c)) {}

    struct Dir {
        std::string path;
        std::string root;
    };
    struct Root {
        dev_t dev = 0;
        // Nothing is watched: its folder is missing (its disk away) or the kernel dropped its top
        // watch. A mount that shows the folder again brings it back.
        bool lost = false;
    };

    Fd fd;
    Fd wake;
    // The mount table, polled for mounts and unmounts (none when it cannot be opened).
    Fd mounts;
    WatchSender out;
    InotifyCalls calls;
    std::thread reader;

    mutable std::mutex mutex;
    std::unordered_map<int, Dir> dirs;  // by watch descriptor
    std::map<std::string, Root> roots;

    // Watches `top` and every directory below it on the root's file system. Paths found below
    // `top` go to `found` when `report_contents` (a folder that appeared: its files may predate
    // the watch). Folders that cannot be watched go to `errors`; only `top` failing fails.
    Status add_tree(const std::string& top, const std::string& root, dev_t dev, bool report_contents,
                    std::vector<std::string>& found, std::vector<WatchError>& errors) {
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            // Watch first, list second: whatever is created in between is either listed or evented.
            int wd = calls.add_watch(fd.get(), dir.c_str(), kDirMask);
            if (wd < 0) {
                int e = errno;
                std::string text = "cannot watch " + dir + ": " + platform::os_error_text(e);
                if (dir == top && !report_contents) return err(std::move(text));
                // A folder vanished again before it could be watched: nothing to report.
                if (e == ENOENT || e == ENOTDIR) continue;
                errors.push_back(WatchError{root, std::move(text)});
                continue;
            }
            dirs[wd] = Dir{dir, root};
            for (const std::string& name : list_names(dir)) {
                std::string child = join_path(dir, name);
                if (report_contents) found.push_back(child);
                auto info = entry_info(child);
                if (info && info->is_dir && info->dev == dev) stack.push_back(std::move(child));
            }
        }
        return {};
    }

    void drop_tree(const std::string& top) {
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (path_is_within(it->second.path, top)) {
                calls.rm_watch(fd.get(), it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void drop_root(const std::string& root) {
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (it->second.root == root) {
                calls.rm_watch(fd.get(), it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The root is no longer watched and is reported for a rescan, which finds out what became of it.
    void await_root(const std::string& root, Root& info, std::vector<std::string>& paths) {
        info.lost = true;
        drop_root(root);
        paths.push_back(root);
    }

    void lose_root(const std::string& root, const std::string& why, std::vector<std::string>& paths,
                   std::vector<WatchError>& errors) {
        auto it = roots.find(root);
        if (it == roots.end() || it->second.lost) return;
        await_root(root, it->second, paths);
        errors.push_back(WatchError{root, "stopped watching " + root + ": " + why});
    }

    // Watches the root anew on the file system its folder shows now (`dev`), and asks for its
    // rescan. Failing that, the root is lost.
    void rewatch_root(const std::string& root, Root& info, dev_t dev, std::vector<std::string>& paths,
                      std::vector<WatchError>& errors) {
        drop_root(root);
        std::vector<std::string> ignored;
        Status added = add_tree(root, root, dev, false, ignored, errors);
        paths.push_back(root);
        if (!added) {
            info.lost = true;
            errors.push_back(WatchError{root, "stopped watching " + root + ": " + added.error()});
            return;
        }
        info.dev = dev;
        info.lost = false;
    }

    // The root's file system was unmounted. When its folder is still there (the folder the disk
    // was mounted on), that folder is watched, so that the disk's return is seen; a root below
    // the disk's mount point went with the disk and waits for a mount to show it again. Either
    // way watching goes on, and the rescan finds the disk away and keeps the library as it is.
    void follow_unmount(const std::string& root, std::vector<std::string>& paths, std::vector<WatchError>& errors) {
        auto it = roots.find(root);
        if (it == roots.end() || it->second.lost) return;
        auto now = entry_info(root);
        if (now && now->is_dir && now->dev != it->second.dev) {
            rewatch_root(root, it->second, now->dev, paths, errors);
        } else if (!now) {
            await_root(root, it->second, paths);
        } else {
            lose_root(root, "its file system was unmounted", paths, errors);
        }
    }

    // Something was mounted or unmounted: a root whose folder now shows another file system than
    // the one it is watched on (its disk went away or came back), or a lost root whose folder is
    // there again, is watched anew and rescanned; a root whose folder went with a mount (one the
    // kernel sends no unmount event for, such as a bind mount) is awaited and rescanned.
    void follow_mounts(std::vector<std::string>& paths, std::vector<WatchError>& errors) {
        for (auto& [root, info] : roots) {
            auto now = entry_info(root);
            if (!now) {
                if (!info.lost) await_root(root, info, paths);
                continue;
            }
            if (!now->is_dir) continue;
            if (info.lost || now->dev != info.dev) rewatch_root(root, info, now->dev, paths, errors);
        }
    }

    // After an overflow the events in between are lost: watch folders that appeared unseen and
    // ask for a rescan of every root.
    void resync_all(std::vector<std::string>& paths, std::vector<WatchError>& errors) {
        for (auto& [root, info] : roots) {
            if (info.lost) continue;
            std::vector<std::string> ignored;
            (void)add_tree(root, root, info.dev, true, ignored, errors);
            paths.push_back(root);
        }
    }

    void handle(const inotify_event& ev, std::vector<std::string>& paths, std::vector<WatchError>& errors) {
        if (ev.mask & IN_Q_OVERFLOW) {
            resync_all(paths, errors);
            return;
        }
        auto found = dirs.find(ev.wd);
        if (found == dirs.end()) return;  // a watch we already dropped
        const Dir dir = found->second;
        const bool is_root_watch = dir.path == dir.root;
        std::string path = ev.len > 0 ? join_path(dir.path, ev.name) : dir.path;

        if (ev.mask & IN_UNMOUNT) {
            follow_unmount(dir.root, paths, errors);
            return;
        }
        if (ev.mask & IN_IGNORED) {
            dirs.erase(ev.wd);
            if (is_root_watch) lose_root(dir.root, "the kernel dropped the watch", paths, errors);
            return;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Below the root the parent's event already names the folder.
            if (is_root_watch) lose_root(dir.root, "the folder was removed or moved", paths, errors);
            return;
        }
        if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) drop_tree(path);
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            auto r = roots.find(dir.root);
            auto info = entry_info(path);
            if (r != roots.end() && info && info->is_dir && info->dev == r->second.dev) {
                (void)add_tree(path, dir.root, r->second.dev, true, paths, errors);
            }
        }
        paths.push_back(std::move(path));
    }

    void publish(std::vector<std::string> paths, std::vector<WatchError> errors) {
        if (!paths.empty()) (void)out.send(WatchEvent{std::move(paths)});
        for (auto& e : errors) (void)out.send(std::move(e));
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // The mount table reports a change as POLLPRI (with POLLERR), once per change.
            pollfd fds[3] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}, {mounts.get(), POLLPRI, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                fail_all("the folder watcher stopped: " + platform::os_error_text(errno));
                return;
            }
            if (fds[1].revents != 0) return;
            std::vector<std::string> paths;
            std::vector<WatchError> errors;
            if (fds[2].revents != 0) {
                std::lock_guard lock(mutex);
                follow_mounts(paths, errors);
            }
            if (fds[0].revents == 0) {
                publish(std::move(paths), std::move(errors));
                continue;
            }
            for (;;) {
                long n = calls.read(fd.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) break;
                if (n <= 0) {
                    publish(std::move(paths), std::move(errors));
                    fail_all("the folder watcher stopped: " + platform::os_error_text(n < 0 ? errno : EIO));
                    return;
                }
                std::lock_guard lock(mutex);
                for (char* p = buffer; p < buffer + n;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    handle(*ev, paths, errors);
                    p += sizeof(inotify_event) + ev->len;
                }
            }
            publish(std::move(paths), std::move(errors));
        }
    }

    void fail_all(const std::string& why) {
        std::vector<WatchError> errors;
        {
            std::lock_guard lock(mutex);
            for (const auto& [root, info] : roots) errors.push_back(WatchError{root, why});
        }
        if (errors.empty()) errors.push_back(WatchError{"", why});
        publish({}, std::move(errors));
    }
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(WatchSender out, InotifyCalls calls) {
    int fd = calls.init();
    if (fd < 0) return err("cannot start the folder watcher: " + platform::os_error_text(errno));
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int e = errno;
        ::close(fd);
        return err("cannot start the folder watcher: " + platform::os_error_text(e));
    }
    const int mounts = ::open(platform::kMountInfoPath, O_RDONLY | O_CLOEXEC);
    const int mounts_error = errno;
    auto state = std::make_unique<State>(fd, wake, mounts, std::move(out), std::move(calls));
    if (mounts < 0) {
        // Watching goes on; a disk that comes back is then seen at the next scan of its root.
        state->publish({}, {WatchError{"", std::string("cannot follow mounts and unmounts: ") +
                                               platform::os_error_text(mounts_error)}});
    }
    State* raw = state.get();
    try {
        state->reader = std::thread([raw] { raw->read_loop(); });
    } catch (const std::system_error& e) {
        return err(std::string("cannot start the folder watcher thread: ") + e.what());
    }
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

FolderWatcher::~FolderWatcher() {
    if (!state_) return;
    std::uint64_t one = 1;
    if (::write(state_->wake.get(), &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; nothing else can be done here.
    }
    if (state_->reader.joinable()) state_->reader.join();
    std::lock_guard lock(state_->mutex);
    for (const auto& [wd, dir] : state_->dirs) state_->calls.rm_watch(state_->fd.get(), wd);
    state_->dirs.clear();
}

Status FolderWatcher::watch(const std::string& root_path) {
    const std::string root = trim_path_separators(root_path);
    if (root.empty() || root.front() != '/') return err("cannot watch \"" + root_path + "\": not an absolute path");
    auto info = entry_info(root);
    const int missing = info ? 0 : errno;
    if (!info && missing != ENOENT) return err("cannot watch " + root + ": " + platform::os_error_text(missing));
    if (info && !info->is_dir) return err("cannot watch " + root + ": not a directory");
    std::vector<std::string> found;
    std::vector<WatchError> errors;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [other, _] : state_->roots) {
            if (other == root) return err("already watching " + root);
            if (path_is_within(root, other) || path_is_within(other, root)) {
                return err("cannot watch " + root + ": it overlaps the watched folder " + other);
            }
        }
        // A root whose folder is missing (its disk away, say) is awaited: a mount that shows it
        // brings it in, with a rescan. Its scan tells the user why it is missing.
        if (!info) {
            state_->roots[root] = State::Root{0, true};
            return {};
        }
        Status added = state_->add_tree(root, root, info->dev, false, found, errors);
        if (!added) {
            state_->drop_root(root);
            return added;
        }
        state_->roots[root] = State::Root{info->dev, false};
    }
    state_->publish({}, std::move(errors));
    return {};
}

Status FolderWatcher::unwatch(const std::string& root_path) {
    const std::string root = trim_path_separators(root_path);
    std::lock_guard lock(state_->mutex);
    auto it = state_->roots.find(root);
    if (it == state_->roots.end()) return err("not watching " + root);
    state_->drop_root(root);
    state_->roots.erase(it);
    return {};
}

std::vector<std::string> FolderWatcher::roots() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [root, _] : state_->roots) out.push_back(root);
    return out;
}

std::size_t FolderWatcher::watched_directories() const {
    std::lock_guard lock(state_->mutex);
    return state_->dirs.size();
}

}  // namespace kestil::watch
