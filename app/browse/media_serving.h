// How the media protocol serves a file: byte for byte with a MIME type, converted to
// JPEG, through its playback copy, or not at all; and the services it leans on
// (decoders, the playback probe, playback copies), which belong to the thumbnail and
// video side and are handed in as functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "library/db.h"
#include "media/video/serve_class.h"

namespace kestil::browse {

using ServeClass = video::ServeClass;

struct MediaServices {
    // True when a video can be handed to the webview as it is.
    std::function<bool(const std::string& path)> is_browser_playable;
    // Whether playback copies can be made at all (an ffmpeg was found).
    std::function<bool()> can_make_proxies;
    // A smaller JPEG for the size hint, or nothing to serve the file unchanged.
    std::function<std::optional<std::string>(std::uint32_t max, std::string jpeg)> downscale_jpeg;
    // A JPEG of a picture that the webview cannot show.
    std::function<Result<std::string>(const std::string& path)> render_jpeg;
    // Where the playback copy of a video is kept.
    std::function<std::string(const DataPaths& paths, const std::string& source)> proxy_path;
};

// The program's own: the playability probe and playback copies of the video code,
// JPEG downscaling and picture conversion of the image code.
MediaServices default_media_services();

// Decides how to serve a file from its name, its size and its first bytes (nothing
// when they could not be read), as the video side decides it, with the playback probe
// and the proxy switch taken from `services`. `path` is the file's own path, which the
// playback probe hands to ffmpeg.
ServeClass classify_media_for_serving(std::string_view file_name, std::uint64_t size,
                                      std::optional<std::string_view> head, const std::string& path,
                                      const MediaServices& services);

}  // namespace kestil::browse
