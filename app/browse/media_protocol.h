// The `media` protocol: the original file of a photo or video (whole or by byte
// range, always streamed), a smaller JPEG for a size hint, a JPEG conversion, or a
// video's playback copy.
//
// Register with the shell as: hooks.protocols["media"] = make_media_protocol_handler(paths);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/browse/media_serving.h"
#include "library/db.h"
#include "platform/shell/shell_api.h"

namespace kestil::browse {

struct MediaRequest {
    std::int64_t id = -1;                // -1 when the path is no decimal id
    std::optional<std::uint32_t> max;    // size hint of the longer side
    std::optional<std::string> range;    // the Range header, when printable
};

MediaRequest parse_media_request(const shell::ProtocolRequest& request);

// Builds the response; never fails (every failure is a status without a body).
shell::ProtocolResponse serve_original_media(const DataPaths& paths, const MediaRequest& request,
                                             const MediaServices& services);

shell::ProtocolHandler make_media_protocol_handler(DataPaths paths,
                                                   MediaServices services = default_media_services());

// Bodies are streamed in pieces of this size.
inline constexpr std::size_t kMediaChunkBytes = 256 * 1024;
// A JPEG is read into memory for downscaling only up to this size; a larger one is
// served as it is.
inline constexpr std::uint64_t kMaxDownscaleInputBytes = 128ull * 1024 * 1024;

}  // namespace kestil::browse
