// Bounded byte access for the format parsers.
#include "media/metadata/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "media/imaging/file_read.h"
#include "platform/os_error.h"

namespace kestil::media {

// Serves bounded reads at chosen offsets from memory or from a window of an open file. The integer
// readers and bytes() are built on the virtual read_exact, and contains() is the shared range
// check; it compares the length with the bytes left after the offset, so no sum can overflow.
// open_media_file supplies the descriptor for FileSource::open. Each FileSource owns its
// descriptor and keeps one buffer that const reads refill, so one object must not be read from two
// threads at once.
bool ByteSource::contains(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t n = size();
    return offset <= n && length <= n - offset;
}

std::optional<std::uint8_t> ByteSource::u8(std::uint64_t offset) const {
    std::uint8_t b[1];
    if (!read_exact(offset, b)) return std::nullopt;
    return b[0];
}

std::optional<std::uint16_t> ByteSource::u16be(std::uint64_t offset) const {
    std::uint8_t b[2];
    if (!read_exact(offset, b)) return std::nullopt;
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::optional<std::uint32_t> ByteSource::u32be(std::uint64_t offset) const {
    std::uint8_t b[4];
    if (!read_exact(offset, b)) return std::nullopt;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<std::uint64_t> ByteSource::u64be(std::uint64_t offset) const {
    auto hi = u32be(offset);
    auto lo = u32be(offset + 4);
    // The last test rejects an offset so near the 64-bit limit that the low half's address would
    // wrap to the start.
    if (!hi || !lo || offset + 4 < offset) return std::nullopt;
    return (std::uint64_t{*hi} << 32) | *lo;
}

std::optional<std::uint16_t> ByteSource::u16le(std::uint64_t offset) const {
    std::uint8_t b[2];
    if (!read_exact(offset, b)) return std::nullopt;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::optional<std::uint32_t> ByteSource::u32le(std::uint64_t offset) const {
    std::uint8_t b[4];
    if (!read_exact(offset, b)) return std::nullopt;
    return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

std::optional<std::vector<std::uint8_t>> ByteSource::bytes(std::uint64_t offset, std::uint64_t length) const {
    // Checked before the vector is allocated, so a damaged length field cannot ask for more memory
    // than the source has bytes.
    if (!contains(offset, length)) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    if (!read_exact(offset, out)) return std::nullopt;
    return out;
}

bool MemorySource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!contains(offset, out.size())) return false;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// `size` is written only on success. A non-zero file type in the error means the path was found
// but is not a regular file; with zero, the error's own text is passed on.
Result<platform::UniqueFd> open_media_file(const std::string& path, std::uint64_t* size) {
    auto opened = imaging::open_media_for_reading(path);
    if (!opened) {
        const platform::FileOpenError& e = opened.error();
        if (e.file_type == S_IFDIR) return err(platform::os_error_text(EISDIR));
        return err(e.file_type != 0 ? std::string("not a regular file") : e.text);
    }
    if (size) *size = opened->size;
    return std::move(opened->fd);
}

Result<FileSource> FileSource::open(const std::string& path) {
    std::uint64_t size = 0;
    auto fd = open_media_file(path, &size);
    if (!fd) return err(fd.error());
    // release() hands the descriptor over, and from here the FileSource's destructor closes it.
    return FileSource(fd->release(), 0, size);
}

Result<FileSource> FileSource::of_open_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    // The copy is closed by the new object while the caller keeps and closes its own. It is made
    // after the checks, so their early returns have nothing to clean up.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return err(platform::os_error_text(errno));
    return FileSource(copy, 0, static_cast<std::uint64_t>(st.st_size));
}

// The moved-from object is left with -1, so its destructor does not close the descriptor that now
// belongs here.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      base_(other.base_),
      length_(other.length_),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_) {}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// Offsets count from this window, so nested windows add up: window(100, 50) on one with base 1000
// and length 120 gives base 1100 and length 20. An offset equal to the length gives an empty
// window.
Result<FileSource> FileSource::window(std::uint64_t offset, std::uint64_t length) const {
    if (offset > length_) return err("window outside the file");
    length = std::min(length, length_ - offset);
    int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return err(platform::os_error_text(errno));
    return FileSource(fd, base_ + offset, length);
}

// Copies what the buffer holds and refills it until `out` is full. With bytes 0 to 8191 buffered,
// 4 bytes at 8190 take 2 from the buffer, a refill at 8192, then 2 more. On failure `out` may
// already be partly overwritten.
bool FileSource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!contains(offset, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t pos = offset + done;
        if (pos >= buffer_offset_ && pos < buffer_offset_ + buffer_.size()) {
            const std::size_t from = static_cast<std::size_t>(pos - buffer_offset_);
            const std::size_t n = std::min(out.size() - done, buffer_.size() - from);
            std::memcpy(out.data() + done, buffer_.data() + from, n);
            done += n;
            continue;
        }
        // Refill the buffer at `pos`, never past the window.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, length_ - pos));
        buffer_.resize(want);
        std::size_t got = 0;
        while (got < want) {
            // pread leaves the file position alone, which matters because duplicated descriptors
            // share it.
            ssize_t r = ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(base_ + pos + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        // Trimmed to what arrived, so a short read never exposes the filler bytes left by the
        // first resize.
        buffer_.resize(got);
        buffer_offset_ = pos;
        if (got == 0) return false;  // the file shrank or the read failed
    }
    return true;
}

}  // namespace kestil::media
