// Atomic whole-file replacement through a flushed temporary file.
#include "userdata/sidecar/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/path_key.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::sidecar {

namespace {

std::mutex hook_mutex;
std::function<std::string(const std::string&)>& temp_name_hook() {
    static std::function<std::string(const std::string&)> hook;
    return hook;
}

std::string failure(const char* what, const std::string& path, int errnum) {
    return std::string(what) + " " + path + ": " + platform::os_error_text(errnum);
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The temporary files this process is writing now, by identity, so that a sweep for leftovers never
// takes one of them. A file is added when it is created and dropped once it is renamed or removed;
// both happen under the mutex, and so does a sweep's check and removal.
struct LiveTemps {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
};

LiveTemps& live_temps() {
    static LiveTemps live;
    return live;
}

// Removes the temporary file unless the rename has consumed it.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!identity_) return;
        std::lock_guard lock(live_temps().mutex);
        if (!committed_) ::unlink(path_.c_str());
        live_temps().files.erase(*identity_);
    }
    TempFile(const TempFile&) = delete;

    bool create() {
        std::lock_guard lock(live_temps().mutex);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            identity_.emplace(st.st_dev, st.st_ino);
            live_temps().files.insert(*identity_);
        } else {
            ::unlink(path_.c_str());  // a file whose identity is unknown could be swept meanwhile
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    int close_fd() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::optional<std::pair<dev_t, ino_t>> identity_;
    bool committed_ = false;
};

bool process_is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes `name` in the folder `dir` when it is a leftover of a writer that is gone.
void remove_if_stale(int dir, const std::string& name, pid_t writer) {
    if (writer != ::getpid() && process_is_running(writer)) return;
    std::lock_guard lock(live_temps().mutex);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (live_temps().files.count({st.st_dev, st.st_ino})) return;
    (void)::unlinkat(dir, name.c_str(), 0);  // a failure leaves it for the next sweep
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void sync_directory(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);  // the rename has happened; durability of the entry is best effort
    ::close(fd);
}

}  // namespace

std::string unique_temp_path(const std::string& target) {
    static std::atomic<unsigned long long> sequence{0};
    {
        std::lock_guard lock(hook_mutex);
        if (temp_name_hook()) return temp_name_hook()(target);
    }
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(++sequence) + ".tmp";
}

Status replace_file_atomically(const std::string& target, std::string_view bytes) {
    // A name left behind by an earlier process with the same id is never reused or truncated.
    constexpr int kAttempts = 16;
    for (int attempt = 0;; ++attempt) {
        TempFile temp(unique_temp_path(target));
        if (!temp.create()) {
            const int e = errno;
            if (e == EEXIST && attempt + 1 < kAttempts) {
                std::lock_guard lock(hook_mutex);
                if (!temp_name_hook()) continue;
            }
            return err(failure("could not create", temp.path(), e));
        }
        if (auto r = write_all(temp.fd(), bytes); !r) return err("could not write " + temp.path() + ": " + r.error());
        if (::fsync(temp.fd()) != 0) return err(failure("could not flush", temp.path(), errno));
        if (temp.close_fd() != 0) return err(failure("could not close", temp.path(), errno));
        if (::rename(temp.path().c_str(), target.c_str()) != 0)
            return err(failure("could not replace", target, errno));
        temp.committed();
        sync_directory(parent_path(target));
        return {};
    }
}

std::optional<pid_t> temp_name_writer(std::string_view name, std::string_view target_name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= target_name.size() + 1 + kSuffix.size() || !name.starts_with(target_name) ||
        name[target_name.size()] != '.' || !name.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view middle =
        name.substr(target_name.size() + 1, name.size() - target_name.size() - 1 - kSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || !all_digits(middle.substr(0, dash)) || !all_digits(middle.substr(dash + 1)))
        return std::nullopt;
    const std::string_view pid_text = middle.substr(0, dash);
    if (pid_text.size() > 9) return std::nullopt;  // beyond any process id
    const long pid = std::stol(std::string(pid_text));
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

void remove_stale_temp_file(const std::string& path, std::string_view target_name) {
    const std::string name = file_name(path);
    const auto writer = temp_name_writer(name, target_name);
    if (!writer) return;
    const platform::UniqueFd dir(::open(parent_path(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) remove_if_stale(dir.get(), name, *writer);
}

void remove_stale_temp_files(const std::string& target) {
    const std::string target_name = file_name(target);
    const platform::UniqueFd dir(::open(parent_path(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return;
    // The listing gets a descriptor of its own; removals go through `dir`.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return;
    std::vector<std::pair<std::string, pid_t>> found;
    while (const dirent* entry = ::readdir(listing)) {
        if (auto writer = temp_name_writer(entry->d_name, target_name)) found.emplace_back(entry->d_name, *writer);
    }
    ::closedir(listing);
    for (const auto& [name, writer] : found) remove_if_stale(dir.get(), name, writer);
}

ScopedTempPathForTesting::ScopedTempPathForTesting(std::function<std::string(const std::string&)> name_for) {
    std::lock_guard lock(hook_mutex);
    temp_name_hook() = std::move(name_for);
}

ScopedTempPathForTesting::~ScopedTempPathForTesting() {
    std::lock_guard lock(hook_mutex);
    temp_name_hook() = nullptr;
}

}  // namespace kestil::sidecar
