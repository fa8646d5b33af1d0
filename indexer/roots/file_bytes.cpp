// Whole-file reads through a file descriptor, retried on interruption.
#include "indexer/roots/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestil::roots {

namespace {
// Reads a file to its end in 16 KiB pieces through a descriptor that this small owner closes on
// every way out, error returns included.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only absence becomes an empty optional; an existing empty file gives an empty string.
        if (errno == ENOENT) return std::optional<std::string>{};
        return err("could not open " + path + ": " + platform::os_error_text(errno));
    }
    std::string bytes;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A directory usually gets this far: it opens read-only, and the first read fails.
            return err("could not read " + path + ": " + platform::os_error_text(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace kestil::roots
