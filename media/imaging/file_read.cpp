// Opening media files: located and examined before they are opened, so a FIFO under a picture's name
// cannot hang a worker and a link cannot lead the read elsewhere.
#include "media/imaging/file_read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::imaging {
namespace {

// Turns a path into an open regular file with its size, and from there into a first stretch of
// bytes, a sniffed format or the whole contents. The two opening functions build on each other:
// the first keeps the error number and file type, the second flattens them to text. The readers
// that take a path get a disk permit before they open it. Reads resume after an interrupted call
// and stop at the end of the file, so a short result is not an error.
std::string os_error(int errnum) { return platform::os_error_text(errnum); }

}  // namespace

Result<OpenFile, platform::FileOpenError> open_media_for_reading(const std::string& path) {
    auto located = platform::open_regular_file(path, platform::FileAccess::read);
    if (!located) {
        platform::FileOpenError e = std::move(located).error();
        // The new error carries ENXIO and its text but no file type, so open_regular_media_file
        // passes that text on for a socket and does not answer kNotRegularFile.
        if (e.file_type == S_IFSOCK) return err(platform::FileOpenError{ENXIO, os_error(ENXIO)});
        return err(std::move(e));
    }
    platform::UniqueFd fd = std::move(located).value();
    // Asks the open descriptor and not the path, so the size belongs to the file that was opened
    // even if the name has since been given to another.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        // Saved first, because building the text may change errno.
        const int e = errno;
        return err(platform::FileOpenError{e, os_error(e)});
    }
    // On a non-blocking descriptor a read could fail with EAGAIN, which the read loops here return
    // as an error. If the flags cannot be read, they are left as they are.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<OpenFile> open_regular_media_file(const std::string& path) {
    auto opened = open_media_for_reading(path);
    if (!opened) {
        const platform::FileOpenError& e = opened.error();
        return err(e.file_type != 0 ? std::string(kNotRegularFile) : e.text);
    }
    return std::move(opened).value();
}

// Reads with pread, so the descriptor's own offset does not move and a later read still begins
// where it would have. The buffer is the smaller of the two sizes: 4096 wanted from a 100-byte
// file allocates 100.
Result<std::vector<std::uint8_t>> read_file_start(const OpenFile& file, std::size_t want) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(want, file.size)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(file.fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

namespace {

// Reads until `want` bytes are in or the file ends, retrying interrupted reads.
Result<std::size_t> read_fully(int fd, std::uint8_t* buffer, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string too_large(std::uint64_t size) {
    return "file too large to read whole: " + std::to_string(size) + " bytes, at most " +
           std::to_string(kMaxWholeFileBytes);
}

}  // namespace

Result<FileHead> read_regular_file_limited(std::string_view path, media::ReadClass cls) {
    const std::string p(path);
    // Taken before the open and held by this local until the function returns, so opening and
    // reading both happen under it.
    const auto permit = media::acquire_disk_permit(p, cls);
    auto opened = open_regular_media_file(p);
    if (!opened) return err(opened.error());
    const platform::UniqueFd& fd = opened->fd;
    if (opened->size == 0) return FileHead{0, MediaFormat::Unknown};
    std::uint8_t head[kSniffWindow];
    auto got = read_fully(fd.get(), head, sizeof head);
    if (!got) return err(got.error());
    // Only the bytes that were read go to the sniffer; the rest of head is uninitialised.
    return FileHead{opened->size, sniff_media_format(std::span<const std::uint8_t>(head, *got))};
}

Result<std::vector<std::uint8_t>> read_whole_file(std::string_view path, media::ReadClass cls) {
    const std::string p(path);
    const auto permit = media::acquire_disk_permit(p, cls);
    auto opened = open_regular_media_file(p);
    if (!opened) return err(opened.error());
    const platform::UniqueFd& fd = opened->fd;
    if (opened->size > kMaxWholeFileBytes) return err(too_large(opened->size));
    std::vector<std::uint8_t> bytes;
    // The size may change while reading; read what is there, growing past the stat size if needed,
    // but never past the limit (one byte more tells that the file went over it).
    constexpr std::size_t kLimit = static_cast<std::size_t>(kMaxWholeFileBytes);
    // The spare byte lets one pass prove the end of the file: for a size of 100 the buffer is 101,
    // and a total of 100 leaves it unfilled, which ends the loop. A full buffer means that the
    // file grew.
    bytes.resize(static_cast<std::size_t>(opened->size) + 1);
    std::size_t total = 0;
    for (;;) {
        auto got = read_fully(fd.get(), bytes.data() + total, bytes.size() - total);
        if (!got) return err(got.error());
        total += *got;
        if (total < bytes.size()) break;
        // Must come before the resize: a full buffer of kLimit + 1 bytes cannot grow any more, and
        // without this return the loop would go round for ever.
        if (total > kLimit) return err(too_large(total));
        bytes.resize(std::min(bytes.size() * 2, kLimit + 1));
    }
    bytes.resize(total);
    return bytes;
}

}  // namespace kestil::imaging
