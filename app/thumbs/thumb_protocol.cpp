// Request path grammar, pool connection choice and the responses of the thumb protocol.
#include "app/thumbs/thumb_protocol.h"

#include <limits>

#include "common/decimal_text.h"
#include "edit/cache/edit_render_cache.h"
#include "indexer/thumbs/thumbs_entry.h"
#include "indexer/video/sprite_store.h"
#include "library/store/thumbs/thumb_cache_rows.h"

namespace kestil::app {
namespace {

// Answers a thumb request in two steps: the path is parsed into a kind and a media id, then the
// matching source is asked for the picture. Cached thumbnails come from the connection pool, the
// other kinds from the callbacks in ThumbSources. Each picture goes out as JPEG with the cache
// policy of its kind, and a missing source, a failed read and an absent picture all end as the
// same empty 404.
std::string_view cache_control(ThumbKind kind) {
    switch (kind) {
        // no-cache lets the browser keep a copy but makes it ask again before using it, while
        // no-store below forbids keeping one.
        case ThumbKind::Edited: return "no-cache";
        case ThumbKind::Preview: return "no-store";
        // 31536000 seconds are 365 days; thumbnails and sprites share this policy.
        default: return "max-age=31536000, immutable";
    }
}

shell::ProtocolResponse not_found() {
    shell::ProtocolResponse r;
    r.status = 404;
    return r;
}

shell::ProtocolResponse picture(ThumbKind kind, const Bytes& bytes) {
    shell::ProtocolResponse r;
    r.status = 200;
    // No Access-Control-Allow-Origin: the page is served from the same origin, and a wildcard would
    // let any web page read the user's pictures from the loopback server.
    r.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", std::string(cache_control(kind))}};
    r.body.assign(bytes.begin(), bytes.end());
    return r;
}

// Reads the cached thumbnail on a pool connection: an idle one from the round-robin start, else the
// one at that position once it is free. An empty pool reads on a private connection.
std::optional<Bytes> read_thumbnail(db::ThumbReadPool& pool, const DataPaths& paths, std::int64_t id) {
    const std::size_t n = pool.connections.size();
    // This case must come first, since the round-robin below divides by n.
    if (n == 0) {
        auto conn = db::open_read_only(paths.thumbs_db);
        if (!conn) return std::nullopt;
        auto blob = store::thumbs::read_thumb_blob(*conn, id);
        // A failed read and a missing row both become nullopt, so the caller cannot tell them
        // apart.
        return blob ? *blob : std::nullopt;
    }
    // With three connections and start 4, the loop tries positions 1, 2 and 0; if none can be
    // used, the read waits for position 1.
    const std::uint64_t start = pool.next.fetch_add(1);
    for (std::size_t i = 0; i < n; ++i) {
        auto guard = pool.connections[(start + i) % n]->try_lock();
        if (!guard) continue;
        // A poisoned connection is passed over like a busy one, so the others can still serve the
        // request.
        if (guard->poisoned()) continue;
        auto blob = store::thumbs::read_thumb_blob(**guard, id);
        // The first connection obtained decides the answer; a failed read is not tried again on
        // another.
        return blob ? *blob : std::nullopt;
    }
    auto guard = pool.connections[start % n]->lock();
    if (guard.poisoned()) return std::nullopt;
    auto blob = store::thumbs::read_thumb_blob(*guard, id);
    return blob ? *blob : std::nullopt;
}

}  // namespace

ThumbRequest parse_thumb_path(std::string_view path) {
    ThumbRequest r;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return r;
    switch (path.front()) {
        case 'e': r.kind = ThumbKind::Edited; break;
        case 'p': r.kind = ThumbKind::Preview; break;
        case 's': r.kind = ThumbKind::Sprite; break;
        // Any other first character leaves the kind at Thumbnail and stays in the path, so "/123"
        // keeps its 1 and "/x5" fails to parse, leaving the id at -1.
        default: break;
    }
    // Only a kind letter is cut off: "/s42" becomes Sprite with "42" left to parse.
    if (r.kind != ThumbKind::Thumbnail) path.remove_prefix(1);
    if (auto id = parse_decimal_i64(path)) r.media_id = *id;
    return r;
}

ThumbSources default_thumb_sources(const DataPaths& paths, BuilderLookup builder) {
    ThumbSources s;
    s.preview = [builder = std::move(builder)](std::int64_t id) -> std::optional<Bytes> {
        // The lookup runs on every request, so a build queue that starts after the handler was
        // made is still found.
        auto b = builder ? builder() : nullptr;
        if (!b) return std::nullopt;
        return b->thumbnail_preview(id);
    };
    s.sprite = [paths](std::int64_t id) { return video::video_sprite(paths, id); };
    s.edited = [paths](std::int64_t id) -> Result<std::optional<Bytes>> {
        auto jpeg = edit::cached_edit_render(paths, id);
        if (!jpeg) return err(std::move(jpeg).error());
        return std::optional<Bytes>(std::move(jpeg).value());
    };
    return s;
}

shell::ProtocolResponse serve_cached_image(const ThumbRequest& request, db::ThumbReadPool& pool,
                                           const ThumbSources& sources, const DataPaths& paths) {
    const std::int64_t id = request.media_id;
    switch (request.kind) {
        case ThumbKind::Edited: {
            if (!sources.edited) return not_found();
            auto r = sources.edited(id);
            // Two layers are checked: the call may fail, or succeed without a picture.
            if (!r || !*r) return not_found();
            return picture(request.kind, **r);
        }
        case ThumbKind::Preview: {
            if (!sources.preview) return not_found();
            auto r = sources.preview(id);
            if (!r) return not_found();
            return picture(request.kind, *r);
        }
        case ThumbKind::Sprite: {
            if (!sources.sprite) return not_found();
            auto r = sources.sprite(id);
            if (!r) return not_found();
            return picture(request.kind, *r);
        }
        case ThumbKind::Thumbnail: {
            // An id of -1 is not turned away beforehand; it is looked up like any other.
            auto r = read_thumbnail(pool, paths, id);
            if (!r) return not_found();
            return picture(request.kind, *r);
        }
    }
    return not_found();
}

shell::ProtocolHandler make_thumb_protocol_handler(DataPaths paths, std::shared_ptr<db::ThumbReadPool> pool,
                                                   ThumbSources sources) {
    // A null pool becomes an empty one, so the handler can dereference it and each thumbnail read
    // opens a private connection.
    if (!pool) pool = std::make_shared<db::ThumbReadPool>();
    return [paths = std::move(paths), pool = std::move(pool),
            sources = std::move(sources)](const shell::ProtocolRequest& req) {
        return serve_cached_image(parse_thumb_path(req.path), *pool, sources, paths);
    };
}

}  // namespace kestil::app
