// Head-and-tail fingerprints bracketed by identity checks.
#include "indexer/duplicates/fingerprint.h"

#include <unistd.h>

#include <cerrno>

#include "indexer/duplicates/read_loop.h"
#include "indexer/read_permits.h"
#include "indexer/video/proxy_name.h"

namespace kestil::duplicates {

namespace {

void append_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

FileReadError changed() { return FileReadError{FileReadError::Kind::other, 0, kFingerprintChangedText}; }

FileReadError short_read() {
    return FileReadError{FileReadError::Kind::unexpected_end, 0, "file ended before the fingerprint's head or tail was read"};
}

// Appends exactly `length` bytes read at `offset`.
Result<void, FileReadError> append_exact(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + length);
    auto n = read_fully(fd, out.data() + at, length, offset);
    if (!n) return err(std::move(n).error());
    if (*n != length) return err(short_read());
    return {};
}

}  // namespace

ReadResult<DuplicateFingerprint> duplicate_fingerprint(const std::string& path, const ContentReadSeams* seams) {
    auto permit = indexer::acquire_disk_permit(path, indexer::ReadClass::background);
    auto fd = open_for_duplicate_read(path);
    if (!fd) return err(std::move(fd).error());
    auto before = identity_of_open_file(fd->get());
    if (!before) return err(std::move(before).error());
    const std::uint64_t size = before->size;

    std::string fed;
    append_le64(fed, size);
    if (size <= kWholeFileLimit) {
        // Read to the end, but never more than the limit allows: a file that grew past it has
        // changed, and its identity check below would fail anyway.
        std::string head(kWholeFileLimit + 1, '\0');
        auto n = read_fully(fd->get(), head.data(), head.size(), 0);
        if (!n) return err(std::move(n).error());
        if (*n > kWholeFileLimit) return err(changed());
        head.resize(*n);
        append_le64(fed, head.size());
        fed += head;
    } else {
        append_le64(fed, kHeadTailLength);
        if (auto r = append_exact(fd->get(), 0, kHeadTailLength, fed); !r) return err(std::move(r).error());
        append_le64(fed, kHeadTailLength);
        if (auto r = append_exact(fd->get(), size - kHeadTailLength, kHeadTailLength, fed); !r)
            return err(std::move(r).error());
    }

    if (seams && seams->before_final_check) seams->before_final_check();
    auto after = identity_of_open_file(fd->get());
    if (!after) return err(std::move(after).error());
    auto by_path = read_file_identity(path);
    if (!by_path) return err(std::move(by_path).error());
    if (!(*after == *before) || !(*by_path == *before)) return err(changed());
    return DuplicateFingerprint{video::siphash13(0, 0, fed), std::move(before).value()};
}

}  // namespace kestil::duplicates
