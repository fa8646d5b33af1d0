/*
 * Fills a buffer from a given offset by repeating pread until the length is reached or it returns
 * 0 at the end of the file. After 60 of 100 bytes, the next call asks for 40 at offset + 60. The
 * descriptor's own position is not moved, and an error drops the count read so far.
 */
#include "indexer/duplicates/read_loop.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestil::duplicates {

ReadResult<std::uint64_t> read_fully(int fd, char* buffer, std::uint64_t length, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            return err(FileReadError{FileReadError::Kind::other, e, platform::os_error_text(e)});
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

}  // namespace kestil::duplicates
