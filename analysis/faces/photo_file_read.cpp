// Photo reads for face analysis. The open does not block (a FIFO under a photo's name cannot hang the
// face run), follows no link, and the size comes from the open descriptor, so the file checked is
// the file read.
#include "analysis/faces/photo_file_read.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "media/imaging/file_read.h"
#include "media/io/read_permits.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::faces {
namespace {

FaceError os_failure(int errnum) { return FaceError::io(errnum, platform::os_error_text(errnum)); }

FaceError open_failure(const platform::FileOpenError& e) {
    if (e.os_error != 0) return FaceError::io(e.os_error, e.text);
    return FaceError::io(0, e.file_type != 0 ? std::string(imaging::kNotRegularFile) : e.text);
}

FaceError too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return FaceError::io(EFBIG, "the file is too large for face analysis (" + std::to_string(size) +
                                    " bytes; at most " + std::to_string(max_bytes) + " are read)");
}

}  // namespace

FaceResult<std::vector<std::uint8_t>> read_photo_file(const std::string& path, std::uint64_t max_bytes) {
    const auto permit = media::acquire_disk_permit(path, media::ReadClass::background);
    auto opened = imaging::open_media_for_reading(path);
    if (!opened) return face_err(open_failure(opened.error()));
    const platform::UniqueFd& fd = opened->fd;
    const std::uint64_t size = opened->size;
    if (size > max_bytes) return face_err(too_large(size, max_bytes));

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
