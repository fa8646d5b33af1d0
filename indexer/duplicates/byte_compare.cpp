// Block-by-block comparison of two files, bracketed by identity checks.
#include "indexer/duplicates/byte_compare.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "indexer/duplicates/read_loop.h"
#include "media/io/read_permits.h"

namespace kestil::duplicates {

namespace {

FileReadError failure(const char* text) { return FileReadError{FileReadError::Kind::other, 0, text}; }

// The closing checks: both open files, then both paths opened afresh, still have their identities.
Result<void, FileReadError> still_unchanged(int fd_a, const std::string& path_a, const FileIdentity& a, int fd_b,
                                            const std::string& path_b, const FileIdentity& b) {
    auto open_a = identity_of_open_file(fd_a);
    if (!open_a) return err(std::move(open_a).error());
    if (!(*open_a == a)) return err(failure(kChangedWhileCompareText));
    auto open_b = identity_of_open_file(fd_b);
    if (!open_b) return err(std::move(open_b).error());
    if (!(*open_b == b)) return err(failure(kChangedWhileCompareText));
    auto fresh_a = read_file_identity(path_a);
    if (!fresh_a) return err(std::move(fresh_a).error());
    if (!(*fresh_a == a)) return err(failure(kChangedWhileCompareText));
    auto fresh_b = read_file_identity(path_b);
    if (!fresh_b) return err(std::move(fresh_b).error());
    if (!(*fresh_b == b)) return err(failure(kChangedWhileCompareText));
    return {};
}

}  // namespace

ReadResult<bool> verify_duplicate_bytes(const std::string& path_a, const FileIdentity& identity_a,
                                        const std::string& path_b, const FileIdentity& identity_b,
                                        const CancelFlag* cancel, const ContentReadSeams* seams) {
    if (identity_a.size != identity_b.size) return false;
    if (identity_a.file_id && identity_b.file_id && *identity_a.file_id == *identity_b.file_id) return false;

    const std::string paths[] = {path_a, path_b};
    auto permits = media::resolve_disk_permits(paths, media::ReadClass::background);
    auto fd_a = open_for_duplicate_read(path_a);
    if (!fd_a) return err(std::move(fd_a).error());
    auto fd_b = open_for_duplicate_read(path_b);
    if (!fd_b) return err(std::move(fd_b).error());
    auto now_a = identity_of_open_file(fd_a->get());
    if (!now_a) return err(std::move(now_a).error());
    auto now_b = identity_of_open_file(fd_b->get());
    if (!now_b) return err(std::move(now_b).error());
    if (!(*now_a == identity_a) || !(*now_b == identity_b)) return err(failure(kChangedBeforeCompareText));
    media::release_disk_permits(permits);

    // Zero-filled at allocation, like every buffer the comparison hands to the kernel; no larger
    // than the file needs (one byte past its size shows a file that grew), so comparing thousands
    // of small photos does not clear 2 MiB for each.
    const std::uint64_t block = std::min<std::uint64_t>(kComparisonBlock, identity_a.size + 1);
    std::vector<char> block_a(block), block_b(block);
    std::uint64_t offset = 0;
    for (std::uint64_t index = 0;; ++index) {
        if (cancelled(cancel))
            return err(FileReadError{FileReadError::Kind::interrupted, 0, kCompareCancelledText});
        permits = media::resolve_disk_permits(paths, media::ReadClass::background);
        auto n_a = read_fully(fd_a->get(), block_a.data(), block, offset);
        if (!n_a) return err(std::move(n_a).error());
        auto n_b = read_fully(fd_b->get(), block_b.data(), block, offset);
        if (!n_b) return err(std::move(n_b).error());
        media::release_disk_permits(permits);

        if (*n_a != *n_b) return false;
        if (std::memcmp(block_a.data(), block_b.data(), *n_a) != 0) return false;
        if (seams && seams->after_block) seams->after_block(index);
        if (*n_a > 0) {
            offset += *n_a;
            continue;
        }
        if (seams && seams->before_final_check) seams->before_final_check();
        permits = media::resolve_disk_permits(paths, media::ReadClass::background);
        auto checked = still_unchanged(fd_a->get(), path_a, identity_a, fd_b->get(), path_b, identity_b);
        if (!checked) return err(std::move(checked).error());
        return true;
    }
}

}  // namespace kestil::duplicates
