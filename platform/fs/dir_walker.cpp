// The directory walker. Each directory is read whole (names and their fstatat results), by the
// walk when it enters it or a moment before by a read-ahead thread; descriptors of the upper
// levels stay open for openat so a renamed parent cannot redirect the walk.
#include "platform/fs/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Levels deeper than this open their children by full path instead of keeping a descriptor.
constexpr std::size_t kMaxOpenLevels = 10;
// Threads that read directories ahead of the walk, and the most directories read ahead and not
// yet entered (each keeps its descriptor and listing until then).
constexpr unsigned kReadAheadThreads = 3;
constexpr std::size_t kMaxReadAhead = 32;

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

// Opens the listed directory `name` of the open directory `parent` (or `path` when there is
// none), checks that it is still the directory that was listed and reads it whole. Returns 0 or
// the errno value.
int open_and_read(const Fd* parent, const std::string& name, const std::string& path, std::uint64_t dev,
                  std::uint64_t ino, Fd& out, std::vector<Listed>& entries) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = parent && parent->get() >= 0 ? ::openat(parent->get(), name.c_str(), flags)
                                                : ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    Fd child(fd);
    struct stat st {};
    if (::fstat(child.get(), &st) != 0) return errno;
    if (static_cast<std::uint64_t>(st.st_dev) != dev || static_cast<std::uint64_t>(st.st_ino) != ino) return ENOENT;
    auto read = read_entries(child.get());
    if (!read) return read.error();
    entries = std::move(read).value();
    out = std::move(child);
    return 0;
}

// Whether `name` in `parent` (or `path`) is still the listed directory.
bool still_listed(const Fd* parent, const std::string& name, const std::string& path, std::uint64_t dev,
                  std::uint64_t ino) {
    struct stat st {};
    const int rc = parent && parent->get() >= 0 ? ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                                : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == dev &&
           static_cast<std::uint64_t>(st.st_ino) == ino;
}

// Subdirectories read by a few threads ahead of the walk, so that the stat calls of a tree of
// many folders overlap. The walk still visits every entry in its own order, takes each listing
// when it enters the directory and checks then that the name still is the directory it listed:
// it sees what a walk of its own would, read a moment earlier. Threads take the subdirectories
// of the deepest level first, in walk order, which is the order the walk will want them.
class ReadAhead {
public:
    struct Job {
        std::shared_ptr<const Fd> parent;  // null: opened by path
        std::string name;
        std::string path;
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        // Under the mutex until the walk takes the job.
        enum class State : std::uint8_t { queued, reading, read, walker, dropped } state = State::queued;
        bool abandoned = false;  // dropped while a thread read it
        int error = 0;
        Fd fd;
        std::vector<Listed> entries;
    };
    using JobPtr = std::shared_ptr<Job>;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // The subdirectories of the level just entered, in walk order.
    void push_level(const std::vector<JobPtr>& jobs) {
        std::size_t queued = 0;
        {
            std::lock_guard lock(mutex_);
            levels_.emplace_back();
            for (const auto& j : jobs)
                if (j) {
                    levels_.back().push_back(j);
                    ++queued;
                }
        }
        if (queued == 0) return;
        if (threads_.empty()) {
            for (unsigned i = 0; i < kReadAheadThreads; ++i) {
                try {
                    threads_.emplace_back([this] { run(); });
                } catch (const std::system_error&) {
                    break;  // the walk reads what no thread does
                }
            }
        }
        work_.notify_all();
    }

    void pop_level() {
        std::lock_guard lock(mutex_);
        if (!levels_.empty()) levels_.pop_back();
    }

    // The job's outcome: waited for while a thread reads it, read here when no thread started.
    void take(Job& job) {
        std::unique_lock lock(mutex_);
        if (job.state == Job::State::queued) {
            job.state = Job::State::walker;
            lock.unlock();
            job.error = open_and_read(job.parent.get(), job.name, job.path, job.dev, job.ino, job.fd, job.entries);
            return;
        }
        done_.wait(lock, [&] { return job.state == Job::State::read; });
        job.state = Job::State::walker;
        --held_;
        work_.notify_one();
    }

    // The walk passes the directory without entering it.
    void drop(Job& job) {
        Fd fd;
        std::vector<Listed> entries;
        std::lock_guard lock(mutex_);
        if (job.state == Job::State::queued) {
            job.state = Job::State::dropped;
        } else if (job.state == Job::State::reading) {
            job.abandoned = true;
        } else if (job.state == Job::State::read) {
            job.state = Job::State::dropped;
            fd = std::move(job.fd);
            entries = std::move(job.entries);
            --held_;
            work_.notify_one();
        }
    }

private:
    // The next queued job of the deepest level that has one.
    JobPtr next_job() {
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
            while (!level->empty()) {
                JobPtr j = std::move(level->front());
                level->pop_front();
                if (j->state == Job::State::queued) return j;
            }
        }
        return nullptr;
    }

    bool has_queued() const {
        for (const auto& level : levels_)
            for (const auto& j : level)
                if (j->state == Job::State::queued) return true;
        return false;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || (held_ < kMaxReadAhead && has_queued()); });
            if (stop_) return;
            JobPtr job = next_job();
            if (!job) continue;
            job->state = Job::State::reading;
            ++held_;
            lock.unlock();
            Fd fd;
            std::vector<Listed> entries;
            const int error = open_and_read(job->parent.get(), job->name, job->path, job->dev, job->ino, fd, entries);
            lock.lock();
            if (job->abandoned) {
                job->state = Job::State::dropped;
                --held_;
                lock.unlock();
                fd.reset();
                entries.clear();
                job.reset();
                lock.lock();
                continue;
            }
            job->error = error;
            job->fd = std::move(fd);
            job->entries = std::move(entries);
            job->state = Job::State::read;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::deque<JobPtr>> levels_;
    std::vector<std::thread> threads_;
    std::size_t held_ = 0;  // jobs being read or read and not yet taken
    bool stop_ = false;
};

struct Level {
    std::string path;
    std::size_t depth = 0;
    std::shared_ptr<const Fd> fd;  // kept only for shallow levels
    std::vector<Listed> entries;
    std::vector<ReadAhead::JobPtr> ahead;  // per entry: its read-ahead job, for subdirectories
    std::size_t next = 0;
};

// The read-ahead jobs of a level's subdirectories on the root's file system. Hidden ones are
// left to the walk: visitors mostly skip them, and they can be large (caches, repositories).
std::vector<ReadAhead::JobPtr> read_ahead_jobs(const Level& level, std::uint64_t root_dev) {
    std::vector<ReadAhead::JobPtr> jobs(level.entries.size());
    for (std::size_t i = 0; i < level.entries.size(); ++i) {
        const Listed& e = level.entries[i];
        if (e.stat.kind != EntryKind::directory || e.stat.dev != root_dev || e.name.starts_with('.')) continue;
        auto j = std::make_shared<ReadAhead::Job>();
        if (level.fd && level.fd->get() >= 0) j->parent = level.fd;
        j->name = e.name;
        j->path = join_path(level.path, e.name);
        j->dev = e.stat.dev;
        j->ino = e.stat.ino;
        jobs[i] = std::move(j);
    }
    return jobs;
}

}  // namespace

std::string_view WalkEntry::name() const {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || depth == 0) return path;
    return std::string_view(path).substr(slash + 1);
}

std::string WalkFailure::text() const { return path + ": " + os_error_text(error); }

Result<bool> directory_is_empty(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return err(WalkFailure{dir, errno}.text());
    std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
    if (!d) {
        const int e = errno;
        ::close(fd);
        return err(WalkFailure{dir, e}.text());
    }
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
    }
    if (errno != 0) return err(WalkFailure{dir, errno}.text());
    return true;
}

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

    // Declared before the stack: its threads end before the levels they read from go.
    ReadAhead ahead;
    std::vector<Level> stack;
    auto push = [&](Level level) {
        level.ahead = read_ahead_jobs(level, outcome.root_dev);
        ahead.push_level(level.ahead);
        stack.push_back(std::move(level));
    };
    push(Level{root, 0, std::make_shared<const Fd>(std::move(root_fd)), std::move(root_entries).value(), {}, 0});

    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            ahead.pop_level();
            continue;
        }
        const std::size_t index = level.next++;
        Listed& listed = level.entries[index];
        ReadAhead::JobPtr job = std::move(level.ahead[index]);
        WalkEntry entry{join_path(level.path, listed.name), level.depth + 1, listed.stat, false};
        entry.mount_point = entry.stat.kind == EntryKind::directory && entry.stat.dev != outcome.root_dev;

        const WalkAction action = visit(entry);
        if (action == WalkAction::stop) {
            outcome.stopped = true;
            return outcome;
        }
        const bool enter = entry.stat.kind == EntryKind::directory && action != WalkAction::skip_subtree;
        if (!enter || entry.mount_point) {
            if (job) ahead.drop(*job);
            if (enter) outcome.unvisited_subtrees.push_back(entry.path);
            continue;
        }

        int e = fault(entry.path);
        Fd child;
        std::vector<Listed> entries;
        if (e != 0) {
            if (job) ahead.drop(*job);
        } else if (job) {
            ahead.take(*job);
            e = job->error;
            // Read ahead: the name must still be the directory that was listed now that the walk
            // enters it, as when the walk opens it itself.
            if (e == 0 && !still_listed(level.fd.get(), listed.name, entry.path, entry.stat.dev, entry.stat.ino))
                e = ENOENT;
            if (e == 0) {
                child = std::move(job->fd);
                entries = std::move(job->entries);
            }
        } else {
            e = open_and_read(level.fd.get(), listed.name, entry.path, entry.stat.dev, entry.stat.ino, child, entries);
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
        push(Level{std::move(entry.path), depth, std::make_shared<const Fd>(std::move(child)), std::move(entries), {}, 0});
    }
    return outcome;
}

}  // namespace kestil::platform
