// Head-and-tail fingerprints bracketed by identity checks.
#include "indexer/duplicates/fingerprint.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "indexer/duplicates/read_loop.h"
#include "media/io/read_permits.h"
#include "media/video/proxy_name.h"

namespace kestil::duplicates {

namespace {

void put_le64(char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

FileReadError changed() { return FileReadError{FileReadError::Kind::other, 0, kFingerprintChangedText}; }

FileReadError short_read() {
    return FileReadError{FileReadError::Kind::unexpected_end, 0, "file ended before the fingerprint's head or tail was read"};
}

// Reads exactly `length` bytes at `offset` into `out`.
Result<void, FileReadError> read_exact(int fd, std::uint64_t offset, std::uint64_t length, char* out) {
    auto n = read_fully(fd, out, length, offset);
    if (!n) return err(std::move(n).error());
    if (*n != length) return err(short_read());
    return {};
}

}  // namespace

ReadResult<DuplicateFingerprint> duplicate_fingerprint(const std::string& path, const ContentReadSeams* seams) {
    auto permit = media::acquire_disk_permit(path, media::ReadClass::background);
    auto fd = open_for_duplicate_read(path);
    if (!fd) return err(std::move(fd).error());
    auto before = identity_of_open_file(fd->get());
    if (!before) return err(std::move(before).error());
    const std::uint64_t size = before->size;

    // The hashed string is built in place, the content read straight into it: the size, the head
    // length, the head, and for large files the tail length and the tail. Nothing is zero-filled
    // or copied, which matters when thousands of files are fingerprinted.
    const bool whole = size <= kWholeFileLimit;
    const std::uint64_t capacity = whole ? 16 + size + 1 : 24 + 2 * kHeadTailLength;
    std::unique_ptr<char[]> fed(new char[capacity]);
    std::uint64_t fed_length = 0;
    put_le64(fed.get(), size);
    if (whole) {
        // Read to the end, one byte more than the size allows: a file that grew has changed, and
        // the identity checks below fail for it anyway.
        auto n = read_fully(fd->get(), fed.get() + 16, size + 1, 0);
        if (!n) return err(std::move(n).error());
        if (*n > kWholeFileLimit) return err(changed());
        put_le64(fed.get() + 8, *n);
        fed_length = 16 + *n;
    } else {
        put_le64(fed.get() + 8, kHeadTailLength);
        if (auto r = read_exact(fd->get(), 0, kHeadTailLength, fed.get() + 16); !r) return err(std::move(r).error());
        put_le64(fed.get() + 16 + kHeadTailLength, kHeadTailLength);
        if (auto r = read_exact(fd->get(), size - kHeadTailLength, kHeadTailLength, fed.get() + 24 + kHeadTailLength); !r)
            return err(std::move(r).error());
        fed_length = capacity;
    }

    if (seams && seams->before_final_check) seams->before_final_check();
    auto after = identity_of_open_file(fd->get());
    if (!after) return err(std::move(after).error());
    auto by_path = read_file_identity(path);
    if (!by_path) return err(std::move(by_path).error());
    if (!(*after == *before) || !(*by_path == *before)) return err(changed());
    const std::string_view hashed(fed.get(), static_cast<std::size_t>(fed_length));
    return DuplicateFingerprint{video::siphash13(0, 0, hashed), std::move(before).value()};
}

}  // namespace kestil::duplicates
