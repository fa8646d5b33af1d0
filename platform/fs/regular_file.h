// Opening the files the library reads, moves or compares without surprises: the last component is
// never followed when it is a symbolic link, and nothing but a regular file is ever opened for
// reading, so a FIFO or a device that a stored row names cannot hang or disturb a job.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

struct FileOpenError {
    int os_error = 0;  // errno of the failing call; 0 when the file was refused for its type or size
    std::string text;  // the os error text, or "not a regular file: a directory" and the like
    bool too_large = false;  // read_regular_file: the file holds more than the limit
    unsigned file_type = 0;  // the S_IFMT bits of a file refused for its type; 0 otherwise
    bool not_found() const;
};

enum class FileAccess : unsigned char {
    read,    // a descriptor that can read the contents
    locate,  // O_PATH: identity and location only; needs no read permission and reads nothing
};

// Opens `path` (absolute or relative to the current directory) as an existing regular file. The
// file is first located with O_PATH|O_NOFOLLOW and examined; only a regular file is then opened
// for reading, through that very descriptor, so what is read is what was examined.
Result<UniqueFd, FileOpenError> open_regular_file(const std::string& path, FileAccess access = FileAccess::read);

// The whole contents of the regular file at `path`, opened as open_regular_file does, when they
// hold at most `max_bytes`. A larger file, or one that grows past the limit while it is read, is
// refused with `too_large` set after reading at most `max_bytes` + 1 bytes, so the memory a read
// costs is bounded whatever the file.
Result<std::string, FileOpenError> read_regular_file(const std::string& path, std::size_t max_bytes);

// The absolute path the kernel gives for an open descriptor, every link resolved. Fails for a
// file that has lost its last name (deleted) and for descriptors with no path.
Result<std::string, FileOpenError> final_path_of(int fd);

// "a directory", "a symbolic link", "a FIFO", "a socket", "a device", "a regular file".
const char* file_type_name(unsigned mode);

}  // namespace kestil::platform
