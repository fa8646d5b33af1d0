// The `thumb` protocol: cached thumbnails, scrub sprites, in-flight video previews and edited-photo
// previews by media id, read through the pool of read-only thumbs.db connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/thumbs/thumbs_entry.h"
#include "library/db.h"
#include "library/thumb_read_pool.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

enum class ThumbKind : std::uint8_t { Thumbnail, Edited, Preview, Sprite };

struct ThumbRequest {
    ThumbKind kind = ThumbKind::Thumbnail;
    std::int64_t media_id = -1;  // -1 when the path held no valid id
    bool operator==(const ThumbRequest&) const = default;
};

// "/123", "//123", "/s42", "/e7", "/p9", "/+7", "/-5"; anything else keeps its kind with id -1.
ThumbRequest parse_thumb_path(std::string_view path);

using Bytes = std::vector<std::uint8_t>;

// Where the kinds other than the cached thumbnail come from.
struct ThumbSources {
    std::function<std::optional<Bytes>(std::int64_t id)> preview;           // in-flight video frame
    std::function<Result<Bytes>(std::int64_t id)> sprite;                    // stored or built on demand
    std::function<Result<std::optional<Bytes>>(std::int64_t id)> edited;     // rendered edit preview
};

// The running build queue, or null before the set-up has started it.
using BuilderLookup = std::function<std::shared_ptr<thumbs::ThumbnailBuilder>()>;

// Previews from the running build queue, sprites from the video code, edited photos from the
// rendered-edit cache.
ThumbSources default_thumb_sources(const DataPaths& paths, BuilderLookup builder);

// One lookup, one response: 200 with the picture and its cache policy, else 404 with nothing.
shell::ProtocolResponse serve_cached_image(const ThumbRequest& request, db::ThumbReadPool& pool,
                                           const ThumbSources& sources, const DataPaths& paths);

// The handler the shell registers under "thumb".
shell::ProtocolHandler make_thumb_protocol_handler(DataPaths paths, std::shared_ptr<db::ThumbReadPool> pool,
                                                   ThumbSources sources);

}  // namespace kestil::app
