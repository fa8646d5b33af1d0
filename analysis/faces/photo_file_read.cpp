// Photo reads for face analysis. The open does not block (a FIFO under a photo's name cannot hang the
// face run) and the size comes from the open descriptor, so the file checked is the file read.
#include "analysis/faces/photo_file_read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/imaging/disk_permit.h"
#include "media/imaging/file_read.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::faces {
namespace {

FaceError os_failure(int errnum) { return FaceError::io(errnum, platform::os_error_text(errnum)); }

FaceError too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return FaceError::io(EFBIG, "the file is too large for face analysis (" + std::to_string(size) +
                                    " bytes; at most " + std::to_string(max_bytes) + " are read)");
}

}  // namespace

FaceResult<std::vector<std::uint8_t>> read_photo_file(const std::string& path, std::uint64_t max_bytes) {
    const auto permit = imaging::acquire_disk_permit(path, imaging::PermitClass::Background);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return face_err(os_failure(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return face_err(os_failure(errno));
    if (!S_ISREG(st.st_mode)) return face_err(FaceError::io(0, std::string(imaging::kNotRegularFile)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return face_err(too_large(size, max_bytes));
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // One byte more than the size, so a file that grew is noticed; reading stops past the cap.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (bytes.size() > max_bytes) return face_err(too_large(bytes.size(), max_bytes));
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, max_bytes + 1)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return face_err(os_failure(errno));
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    return bytes;
}

}  // namespace kestil::faces
