// Reading one file's metadata during a scan: the bounded head read, the photo and video
// readers, the image-size fallbacks, and the combined call with optional stage timings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "media/metadata/image_size.h"
#include "media/metadata/media_facts.h"

namespace kestil::media {

// The most a head read returns: the first 128 KiB of a file.
inline constexpr std::size_t kHeadBufferBytes = 131072;

// Nanoseconds per step of one file, and the bytes of its head read; 0 where a step did not apply.
struct MetadataTimings {
    std::uint64_t open_read_task_ns = 0;
    std::uint64_t photo_metadata_parse_task_ns = 0;
    std::uint64_t video_metadata_read_parse_task_ns = 0;
    std::uint64_t embedded_thumb_task_ns = 0;
    std::uint64_t metadata_bytes_read = 0;
};

// Under a background permit: at most kHeadBufferBytes from the start of the file.
Result<std::vector<std::uint8_t>> read_file_bounded(const std::string& path);

// Photo metadata from the head (and, for files other than JPEG, from the file itself).
// Fails only for a JPEG whose pixel size cannot be found, with the error "image size".
Result<MediaMetadata> read_photo_metadata(const std::string& path, std::span<const std::uint8_t> head);

// The head first, then the file, then the TGA and PSD header fallbacks by extension.
std::optional<ImageSize> read_image_size(const std::string& path, std::span<const std::uint8_t> head);

Result<MediaMetadata> read_media_metadata(const std::string& path, bool is_video);

struct TimedMetadata {
    Result<MediaMetadata> metadata;
    MetadataTimings timings;
};
TimedMetadata read_media_metadata_timed(const std::string& path, bool is_video);

}  // namespace kestil::media
