// The thumb protocol: its path grammar, the status codes and cache headers of each kind, and the
// reader pool (busy, poisoned and empty).
#include <gtest/gtest.h>

#include "app/thumbs/thumb_protocol.h"
#include "tests/indexer/thumbs/thumb_fixture.h"

namespace kestil::app {
namespace {

using thumbs::testing::MediaRow;
using thumbs::testing::ThumbLibrary;

// Pins down how a request path is parsed and what the protocol handler answers for it. A table
// checks the parser alone; the other tests go through ProtocolRig, which fills a test library with
// one photo and one video, opens the reader pool and installs fake preview and edited sources. Its
// get() builds a handler from the rig's current pool and sources on each call, so a test changes
// the pool or the stored thumbnails first and then asks. The later tests hold, poison or remove
// pool connections and check which answer still comes out.
TEST(ThumbPath, Grammar) {
    struct Case {
        std::string_view path;
        ThumbKind kind;
        std::int64_t id;
    };
    // One leading letter picks the kind and the rest must be a whole signed 64-bit number, or the
    // id becomes -1. The kind survives a bad number: "/e" stays Edited and "/ss1" stays Sprite. An
    // unknown or upper-case letter picks no kind, so "/x5" and "/E5" end as Thumbnail with -1.
    const Case cases[] = {
        {"/123", ThumbKind::Thumbnail, 123},
        {"//123", ThumbKind::Thumbnail, 123},
        {"123", ThumbKind::Thumbnail, 123},
        {"/s42", ThumbKind::Sprite, 42},
        {"/p9", ThumbKind::Preview, 9},
        {"/e7", ThumbKind::Edited, 7},
        {"/e", ThumbKind::Edited, -1},
        {"/x5", ThumbKind::Thumbnail, -1},
        {"/E5", ThumbKind::Thumbnail, -1},
        {"/+7", ThumbKind::Thumbnail, 7},
        {"/-5", ThumbKind::Thumbnail, -5},
        {"/s-5", ThumbKind::Sprite, -5},
        {"/+", ThumbKind::Thumbnail, -1},
        {"/12a", ThumbKind::Thumbnail, -1},
        {"/1 2", ThumbKind::Thumbnail, -1},
        {"", ThumbKind::Thumbnail, -1},
        {"///", ThumbKind::Thumbnail, -1},
        {"/9223372036854775807", ThumbKind::Thumbnail, 9223372036854775807},
        {"/-9223372036854775808", ThumbKind::Thumbnail, INT64_MIN},
        {"/9223372036854775808", ThumbKind::Thumbnail, -1},
        {"/ss1", ThumbKind::Sprite, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_thumb_path(c.path), (ThumbRequest{c.kind, c.id})) << c.path;
}

// The fake sources capture this, so a rig has to stay where it was built; the sources in a copy
// would still read the ids of the first rig.
struct ProtocolRig {
    ThumbLibrary lib;
    std::int64_t photo = 0, video = 0;
    std::shared_ptr<db::ThumbReadPool> pool;
    ThumbSources sources;

    ProtocolRig() {
        const auto folder = lib.add_folder("pics");
        photo = lib.add_media(folder, "a.jpg", MediaRow{});
        MediaRow v;
        v.kind = 1;
        video = lib.add_media(folder, "b.mp4", v);
        // The photo gets a thumbnail and the video a sprite, so each has a stored kind that hits
        // and one that misses. ThumbnailAppearsOnceStored also needs the video to start without a
        // thumbnail.
        lib.put_thumb(photo, 2, "photo-jpeg");
        lib.put_sprite(video, "sprite-jpeg");
        pool = db::open_thumb_read_pool(lib.paths().thumbs_db);
        sources = default_thumb_sources(lib.paths(), nullptr);
        sources.preview = [this](std::int64_t id) -> std::optional<Bytes> {
            if (id != video) return std::nullopt;
            return Bytes{'P'};
        };
        // Covers the three outcomes of a render: bytes for the photo, an error for the video, and
        // an empty optional for any other id. The handler answers 404 to the last two alike.
        sources.edited = [this](std::int64_t id) -> Result<std::optional<Bytes>> {
            if (id == photo) return std::optional<Bytes>(Bytes{'E'});
            if (id == video) return err("render failed");
            return std::optional<Bytes>();
        };
    }
    shell::ProtocolResponse get(const std::string& path) {
        shell::ProtocolRequest req;
        req.method = "GET";
        req.path = path;
        return make_thumb_protocol_handler(lib.paths(), pool, sources)(req);
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers jpeg_headers(const char* cache) { return {{"Content-Type", "image/jpeg"}, {"Cache-Control", cache}}; }

TEST(ThumbProtocol, StatusCodesAndCacheHeadersOfEachKind) {
    ProtocolRig rig;
    const auto p = std::to_string(rig.photo), v = std::to_string(rig.video);
    struct Case {
        std::string path;
        int status;
        std::string body;
        Headers headers;
    };
    // The cache header follows the kind: stored thumbnails and sprites may be kept for 31536000
    // seconds (365 days of 86400), previews are not to be stored, and edited images must be
    // revalidated before reuse. A 404 carries no headers at all.
    const std::vector<Case> cases = {
        {p, 200, "photo-jpeg", jpeg_headers("max-age=31536000, immutable")},
        {"/" + v, 404, "", {}},  // no thumbnail stored yet
        {"/s" + v, 200, "sprite-jpeg", jpeg_headers("max-age=31536000, immutable")},
        {"/s" + p, 404, "", {}},  // not a video
        {"/p" + v, 200, "P", jpeg_headers("no-store")},
        {"/p" + p, 404, "", {}},
        {"/e" + p, 200, "E", jpeg_headers("no-cache")},
        {"/e" + v, 404, "", {}},   // the renderer failed
        {"/e999", 404, "", {}},    // no edit
        {"/-5", 404, "", {}},
        {"/x5", 404, "", {}},
        {"/s", 404, "", {}},
    };
    for (const auto& c : cases) {
        const auto r = rig.get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.headers, c.headers) << c.path;
    }
}

TEST(ThumbProtocol, ThumbnailAppearsOnceStored) {
    ProtocolRig rig;
    const std::string path = std::string("/").append(std::to_string(rig.video));
    EXPECT_EQ(rig.get(path).status, 404);
    // The pool was opened before this row is written, so the 200 below shows that its readers see
    // later writes and that the earlier miss does not stick.
    rig.lib.put_thumb(rig.video, 2, "now");
    EXPECT_EQ(rig.get(path).status, 200);
}

TEST(ThumbProtocol, BusyAndPoisonedPoolConnectionsAreSkipped) {
    ProtocolRig rig;
    ASSERT_EQ(rig.pool->connections.size(), 8u);
    const auto path = std::to_string(rig.photo);
    // Every connection but one is held by other requests or poisoned.
    std::vector<PoisonMutex<db::Connection>::Guard> held;
    // Stops one short of the end: of the eight connections 0, 2, 4 and 6 are locked, 1, 3 and 5
    // are poisoned, and 7 stays free. The guards in held keep their locks until the test ends.
    for (std::size_t i = 0; i + 1 < rig.pool->connections.size(); ++i) {
        if (i % 2 == 0)
            held.push_back(rig.pool->connections[i]->lock());
        else
            rig.pool->connections[i]->poison();
    }
    // One request per connection, so the free one must be found wherever a search begins.
    for (int round = 0; round < 8; ++round) EXPECT_EQ(rig.get(path).status, 200) << round;
}

TEST(ThumbProtocol, EmptyPoolReadsOnAPrivateConnection) {
    ProtocolRig rig;
    rig.pool = std::make_shared<db::ThumbReadPool>();
    EXPECT_EQ(rig.get(std::to_string(rig.photo)).status, 200);
    EXPECT_EQ(rig.get("/424242").status, 404);
}

TEST(ThumbProtocol, PoisonedConnectionAtTheWaitedPositionAnswersNotFound) {
    ProtocolRig rig;
    // With a single connection there is no other to skip to, so the answer is 404 although the
    // photo has a thumbnail. An empty pool behaves differently: it reads on a private connection.
    rig.pool->connections.resize(1);
    rig.pool->connections[0]->poison();
    EXPECT_EQ(rig.get(std::to_string(rig.photo)).status, 404);
}

}  // namespace
}  // namespace kestil::app
