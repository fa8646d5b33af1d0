// Reading and writing the auto-tag folder's small files (markers, requirement lists).
#include "analysis/tags/tag_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "userdata/sidecar/atomic_write.h"

namespace kestil::tags {

// Reads small text files whole, with type, size and encoding checks, and hands writes to the
// atomic replacement. The checks run on the opened descriptor, not the path, so they describe the
// very file that is read.
Result<std::string> read_setup_text(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return err(platform::os_error_text(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(platform::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return err(platform::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        if (n == 0) break;
        // Counts the bytes really read, so a file growing meanwhile is bounded too. Exactly
        // 1,048,576 bytes pass; one more fails before it is appended.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxSetupFileBytes) return err("the file is larger than 1 MiB");
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(bytes)) return err("the file is not valid UTF-8");
    return bytes;
}

std::optional<std::string> read_setup_text_or_none(const std::string& path) {
    auto text = read_setup_text(path);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    // A failed stat, such as for a missing path, also gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status write_setup_text(const std::string& path, const std::string& text) {
    return sidecar::replace_file_atomically(path, text);
}

}  // namespace kestil::tags
