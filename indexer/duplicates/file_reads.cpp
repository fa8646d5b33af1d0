// Safe opens and identities for the duplicate reads.
#include "indexer/duplicates/file_reads.h"

#include "common/path_key.h"
#include "platform/fs/regular_file.h"

namespace kestil::duplicates {

ReadResult<platform::UniqueFd> open_for_duplicate_read(const std::string& path) {
    auto fd = platform::open_regular_file(path, platform::FileAccess::read);
    if (!fd) return err(FileReadError{FileReadError::Kind::other, fd.error().os_error, fd.error().text});
    return std::move(fd).value();
}

// The descriptor is only borrowed and stays open: duplicate_fingerprint calls this on one
// descriptor both before and after reading the content.
ReadResult<FileIdentity> identity_of_open_file(int fd) {
    auto id = indexer::file_identity(fd);
    // The identity error supplies only a text, hence the errno of 0.
    if (!id) return err(FileReadError{FileReadError::Kind::other, 0, id.error()});
    return std::move(id).value();
}

ReadResult<FileIdentity> read_file_identity(const std::string& path) {
    auto fd = open_for_duplicate_read(path);
    if (!fd) return err(std::move(fd).error());
    // The identity comes from the descriptor, not from a second lookup of the path, so it belongs
    // to the very file that was opened. The descriptor closes on return.
    return identity_of_open_file(fd->get());
}

ReadResult<std::string> final_file_path(const std::string& path) {
    auto fd = platform::open_regular_file(path, platform::FileAccess::locate);
    if (!fd) return err(FileReadError{FileReadError::Kind::other, fd.error().os_error, fd.error().text});
    auto final_path = platform::final_path_of(fd->get());
    if (!final_path) return err(FileReadError{FileReadError::Kind::other, final_path.error().os_error, final_path.error().text});
    return std::move(final_path).value();
}

bool is_same_physical_file(const std::string& path_a, const FileIdentity& a, const std::string& path_b,
                           const FileIdentity& b) {
    // Equal paths settle the question even when an identity has no file id.
    if (same_path_components(path_a, path_b)) return true;
    // Two missing ids prove nothing, so both must be present before they are compared. Separate
    // copies with equal content have different ids and give false.
    return a.file_id && b.file_id && *a.file_id == *b.file_id;
}

}  // namespace kestil::duplicates
