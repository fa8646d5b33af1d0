// Reading media files for the decoders: the 64-byte head for sniffing, or the whole file, each under
// the per-disk read permit. Only regular files are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/fs/regular_file.h"
#include "platform/unique_fd.h"
#include "media/io/read_permits.h"
#include "media/imaging/media_format.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

inline constexpr std::string_view kNotRegularFile = "not a regular file";

struct FileHead {
    std::uint64_t size = 0;  // from the file system, not from the bytes read
    MediaFormat format = MediaFormat::Unknown;
};

struct OpenFile {
    platform::UniqueFd fd;
    std::uint64_t size = 0;  // at the open
};

// Opens a regular file for reading through platform::open_regular_file: a symbolic link, a FIFO, a
// device or a directory is refused at once, never followed, opened or waited on. A socket is
// refused with the error its open gives (ENXIO). The descriptor reads blocking.
Result<OpenFile, platform::FileOpenError> open_media_for_reading(const std::string& path);

// open_media_for_reading with the error as text: the open or metadata error text, or
// "not a regular file".
Result<OpenFile> open_regular_media_file(const std::string& path);

// Up to `want` bytes from the start of the file, fewer when it ends sooner.
Result<std::vector<std::uint8_t>> read_file_start(const OpenFile& file, std::size_t want);

// Size and sniffed format of a file; an empty file is (0, Unknown) without a read.
// Errors: the open, metadata or read error text, or "not a regular file".
Result<FileHead> read_regular_file_limited(std::string_view path, media::ReadClass cls);

// The most bytes a whole-file read takes in: no file larger than the decoders' own limit can
// become a picture they accept, and reading one would only cost its size in memory.
inline constexpr std::uint64_t kMaxWholeFileBytes = kMaxDecodedBytes;

// The whole file, read under the permit. A file above kMaxWholeFileBytes (as it stands, or as it
// grows while being read) is refused without being read into memory.
Result<std::vector<std::uint8_t>> read_whole_file(std::string_view path, media::ReadClass cls);

}  // namespace kestil::imaging
