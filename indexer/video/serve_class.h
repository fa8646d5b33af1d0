// How a media file is handed to the page (as it is, converted to JPEG, through its
// playback proxy, or not at all), and where a media id's file lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "indexer/video/ffmpeg_locate.h"
#include "indexer/video/playability.h"
#include "library/db.h"

namespace kestil::video {

struct ServeClass {
    enum class Kind { Direct, Convert, Proxy, Unsupported };
    Kind kind = Kind::Unsupported;
    std::string mime;  // Direct only: image/jpeg, image/png, image/gif, image/webp, image/bmp, video/mp4
    bool operator==(const ServeClass&) const = default;
};

// The folder path joined with the file name, nothing without a media row, or the
// database error's text. Whether the folder is managed plays no part.
Result<std::optional<std::string>> media_file_path(const db::DataPaths& paths, std::int64_t media_id);

// Never fails: a file that cannot be read is judged by its extension.
ServeClass classify_media_for_serving(const FfmpegTool& ff, PlayabilityCache& cache, const std::string& path);
ServeClass classify_media_for_serving(const std::string& path);

}  // namespace kestil::video
