// Atomic whole-file replacement through a flushed temporary file.
#include "indexer/sidecar/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::sidecar {

namespace {

// Builds the new content in a separate file and renames it over the target, so an open of the
// target finds either the old bytes or the new ones. replace_file_atomically takes a name from
// unique_temp_path and lets TempFile create and own that file. It then writes, flushes, closes,
// renames and syncs the folder, in that order. A return at any step before the rename leaves the
// cleanup to TempFile's destructor. The naming hook is the state shared between threads, and
// hook_mutex guards each access to it.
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
        // write may accept only part of the span: if 4 of 10 bytes are taken, the loop goes on
        // with the other 6.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Removes the temporary file unless the rename has consumed it.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;

    bool create() {
        // O_EXCL makes the open fail with EEXIST when the name is already present, so a descriptor
        // here means this object created the file.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created_ = fd_ >= 0;
        committed_ = !created_;  // nothing of ours to remove
        return created_;
    }
    int fd() const { return fd_; }
    int close_fd() {
        int rc = ::close(fd_);
        // Reset even when close reports an error, so the destructor cannot close a descriptor
        // number that has since been handed out again.
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = true;
};

void sync_directory(const std::string& dir) {
    // A bare file name has an empty parent, which stands for the current directory.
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
        // The hook runs with hook_mutex held, so it must not call back into this function or
        // create a ScopedTempPathForTesting.
        if (temp_name_hook()) return temp_name_hook()(target);
    }
    // For target "a.json" in process 412, the third call gives "a.json.412-3.tmp".
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(++sequence) + ".tmp";
}

Status replace_file_atomically(const std::string& target, std::string_view bytes) {
    // A name left behind by an earlier process with the same id is never reused or truncated.
    constexpr int kAttempts = 16;
    for (int attempt = 0;; ++attempt) {
        TempFile temp(unique_temp_path(target));
        if (!temp.create()) {
            // Saved at once, because the mutex and string work below may change errno.
            int e = errno;
            // Attempts 0 to 14 may go round again; a collision on attempt 15, the sixteenth, is
            // returned as the error.
            if (e == EEXIST && attempt + 1 < kAttempts) {
                std::lock_guard lock(hook_mutex);
                // A hook may give the same name each time, so with one installed a collision is
                // reported at once.
                if (!temp_name_hook()) continue;
            }
            return err(failure("could not create", temp.path(), e));
        }
        if (auto r = write_all(temp.fd(), bytes); !r) return err("could not write " + temp.path() + ": " + r.error());
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on incomplete content.
        if (::fsync(temp.fd()) != 0) return err(failure("could not flush", temp.path(), errno));
        if (temp.close_fd() != 0) return err(failure("could not close", temp.path(), errno));
        if (::rename(temp.path().c_str(), target.c_str()) != 0)
            return err(failure("could not replace", target, errno));
        temp.committed();
        sync_directory(parent_path(target));
        return {};
    }
}

ScopedTempPathForTesting::ScopedTempPathForTesting(std::function<std::string(const std::string&)> name_for) {
    std::lock_guard lock(hook_mutex);
    temp_name_hook() = std::move(name_for);
}

ScopedTempPathForTesting::~ScopedTempPathForTesting() {
    std::lock_guard lock(hook_mutex);
    // The hook becomes empty and no earlier one is restored, so instances must not overlap.
    temp_name_hook() = nullptr;
}

}  // namespace kestil::sidecar
