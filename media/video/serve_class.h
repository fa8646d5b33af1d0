// How a media file is handed to the page (as it is, converted to JPEG, through its
// playback proxy, or not at all).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "media/imaging/file_read.h"
#include "media/video/ffmpeg_locate.h"
#include "media/video/playability.h"

namespace kestil::video {

struct ServeClass {
    enum class Kind { Direct, Convert, Proxy, Unsupported };
    Kind kind = Kind::Unsupported;
    std::string mime;  // Direct only: image/jpeg, image/png, image/gif, image/webp, image/bmp, video/mp4
    bool operator==(const ServeClass&) const = default;
};

// The classification from what is known of a file: its name, and its size and sniffed format
// (none when its head could not be read, which leaves the extension to judge). `playback`
// decides for a video: Direct video/mp4, Proxy or Unsupported.
ServeClass classify_serving(std::string_view path, const std::optional<imaging::FileHead>& head,
                            const std::function<ServeClass()>& playback);

// Never fails: a file that cannot be read is judged by its extension.
ServeClass classify_media_for_serving(const FfmpegTool& ff, PlayabilityCache& cache, const std::string& path);
ServeClass classify_media_for_serving(const std::string& path);

}  // namespace kestil::video
