// The single-instance lock.
#include "app/start/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::app {

// The lock lives in an open descriptor that exactly one InstanceLock owns, so closing that
// descriptor gives it up. The file itself stays behind, and finding it there means nothing; only
// the flock counts.
Result<InstanceLock> InstanceLock::acquire(const std::string& data_dir) {
    const std::string path = join_path(data_dir, kInstanceLockFile);
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
    // after this process ends. O_NOFOLLOW refuses a symbolic link as the lock file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err("cannot open the instance lock " + path + ": " + platform::os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return err("another instance of Kestil is already running with the data directory " + data_dir);
        return err("cannot lock " + path + ": " + platform::os_error_text(e));
    }
    return InstanceLock(fd);
}

Result<InstanceLock> InstanceLock::acquire_within(const std::string& data_dir, std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto lock = acquire(data_dir);
        // Tested after the attempt, so even zero patience tries once.
        if (lock || std::chrono::steady_clock::now() >= end) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // A lock already held here is released before the other is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestil::app
