// The file reads every exact-duplicate check rests on: opening a file safely, reading its on-disk
// identity, and telling whether two paths name one physical file. Every read of content is
// bracketed by identity checks (see fingerprint.h and byte_compare.h), so a file that is written,
// replaced or moved over meanwhile yields an error, never a wrong answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"
#include "indexer/files/file_identity.h"
#include "platform/unique_fd.h"

namespace kestil::duplicates {

using indexer::FileIdentity;

// An I/O error of the duplicate reads: a kind and a diagnostic message (never shown to the user).
struct FileReadError {
    enum class Kind : std::uint8_t {
        other,           // the system's error, a refused file or a file that changed
        interrupted,     // the comparison was cancelled
        unexpected_end,  // a file ended before a fixed-length read was complete
    };
    Kind kind = Kind::other;
    int os_error = 0;  // errno when the system reported the failure, else 0
    std::string message;
};

template <class T>
using ReadResult = Result<T, FileReadError>;

// Opens an existing regular file for reading without blocking: a symbolic link as the last
// component, a directory, a FIFO, a socket or a device is refused with kind `other`.
ReadResult<platform::UniqueFd> open_for_duplicate_read(const std::string& path);

// The identity of a file the caller holds open: (st_dev, st_ino), size and st_mtim in ns.
ReadResult<FileIdentity> identity_of_open_file(int fd);

// Opens the path as above, reads the identity of the open file and closes it.
ReadResult<FileIdentity> read_file_identity(const std::string& path);

// The final path of the file at `path`, every link on the way resolved, read from the descriptor
// of the located file (a link as the last component is refused, as is any non-regular file).
ReadResult<std::string> final_file_path(const std::string& path);

// True when the two paths are the same path (compared component by component, bytes exact) or
// both identities carry a file id and the ids are equal (hard links, two routes to one file).
// Reads no file; size and time play no part.
bool is_same_physical_file(const std::string& path_a, const FileIdentity& a, const std::string& path_b,
                           const FileIdentity& b);

// Points where tests may change a file while a read is under way.
struct ContentReadSeams {
    // After the content was read, before the identity checks that close the read.
    std::function<void()> before_final_check;
    // Byte comparison only: after block `index` (from 0) of both files was read and compared.
    std::function<void(std::uint64_t index)> after_block;
};

}  // namespace kestil::duplicates
