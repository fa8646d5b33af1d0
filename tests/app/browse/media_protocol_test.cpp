#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/browse/media_protocol.h"
#include "app/browse/media_range.h"
#include "tests/support/library_fixture.h"

using namespace kestil;
using namespace kestil::browse;
namespace kt = kestil::testing;
namespace fs = std::filesystem;

namespace {

using Kind = RangeDecision::Kind;

TEST(MediaRange, Decisions) {
    constexpr std::uint64_t N = 10485760;
    struct Case {
        std::optional<std::string> header;
        std::uint64_t total;
        Kind kind;
        std::uint64_t start, end;
    };
    const std::vector<Case> cases = {
        {std::nullopt, N, Kind::Whole, 0, N - 1},
        {"bytes=0-", N, Kind::Partial, 0, 8388607},
        {"bytes=0-99999999", N, Kind::Partial, 0, N - 1},
        {"bytes=100-199", N, Kind::Partial, 100, 199},
        {"bytes= 5 - 9 ", N, Kind::Partial, 5, 9},
        {"bytes=+5-9", N, Kind::Partial, 5, 9},
        {"bytes=10485759-", N, Kind::Partial, N - 1, N - 1},
        {"bytes=-500", N, Kind::Partial, N - 500, N - 1},
        {"bytes=-99999999", N, Kind::Partial, 0, N - 1},
        {"bytes=20000000-", N, Kind::Unsatisfiable, 0, 0},
        {"bytes=10485760-10485761", N, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", N, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
        // Malformed or unsupported: the whole file.
        {"bytes=100-50", N, Kind::Whole, 0, N - 1},
        {"Bytes=0-1", N, Kind::Whole, 0, N - 1},
        {"items=0-1", N, Kind::Whole, 0, N - 1},
        {"bytes 0-1", N, Kind::Whole, 0, N - 1},
        {"bytes=5", N, Kind::Whole, 0, N - 1},
        {"bytes=a-1", N, Kind::Whole, 0, N - 1},
        {"bytes=0-1,4-5", N, Kind::Whole, 0, N - 1},
        {"bytes=18446744073709551616-", N, Kind::Whole, 0, N - 1},
    };
    for (const auto& c : cases) {
        const auto d = decide_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.total);
        const std::string name = c.header.value_or("(none)");
        EXPECT_EQ(d.kind, c.kind) << name;
        if (d.kind != Kind::Unsatisfiable) {
            EXPECT_EQ(d.start, c.start) << name;
            EXPECT_EQ(d.end, c.end) << name;
        }
    }
}

shell::ProtocolRequest request(std::string path, std::string query = {}, std::string range = {}) {
    shell::ProtocolRequest r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    if (!range.empty()) r.headers["range"] = std::move(range);
    return r;
}

TEST(MediaRequestParsing, IdAndSizeHint) {
    struct Case {
        std::string path, query;
        std::int64_t id;
        std::optional<std::uint32_t> max;
    };
    const std::vector<Case> cases = {
        {"/5", "", 5, {}},
        {"//5", "", 5, {}},
        {"/+5", "", 5, {}},
        {"/", "", -1, {}},
        {"", "", -1, {}},
        {"/abc", "", -1, {}},
        {"/5/", "", -1, {}},
        {"/-", "", -1, {}},
        {"/99999999999999999999", "", -1, {}},
        {"/5", "max=300", 5, 300},
        {"/5", "v=1&max=300&max=7", 5, 300},
        {"/5", "max=+7", 5, 7},
        {"/5", "max=", 5, {}},
        {"/5", "max=-1", 5, {}},
        {"/5", "max=x", 5, {}},
        {"/5", "max=4294967296", 5, {}},
        {"/5", "max=4294967295", 5, 4294967295u},
        {"/5", "MAX=7", 5, {}},
        {"/5", "max=bad&max=7", 5, {}},  // the first max piece decides
    };
    for (const auto& c : cases) {
        const auto r = parse_media_request(request(c.path, c.query));
        EXPECT_EQ(r.id, c.id) << c.path << "?" << c.query;
        EXPECT_EQ(r.max, c.max) << c.path << "?" << c.query;
    }
    EXPECT_EQ(parse_media_request(request("/1", "", "bytes=0-1")).range, std::optional<std::string>("bytes=0-1"));
    EXPECT_FALSE(parse_media_request(request("/1", "", "bytes=0-\x01")).range);
}

std::string jpeg_bytes(std::size_t n) {
    std::string s = "\xFF\xD8\xFF\xE0";
    for (std::size_t i = s.size(); i < n; ++i) s.push_back(static_cast<char>(i * 7 % 251));
    return s;
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string drain(shell::ProtocolResponse& r, std::size_t* pieces = nullptr) {
    if (!r.stream) return r.body;
    std::string all, chunk;
    std::size_t n = 0;
    while (r.stream(chunk)) {
        EXPECT_LE(chunk.size(), kMediaChunkBytes);
        all += chunk;
        ++n;
    }
    if (pieces) *pieces = n;
    return all;
}

std::optional<std::string> header(const shell::ProtocolResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return std::nullopt;
}

class MediaProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        root = lib.dir() + "/root";
        fs::create_directories(root + "/a");
        lib.add_root(root);
        lib.add_folder(1, root + "/a", "a", "1");
        lib.add_folder(2, root + "/u", "u", "2", false);
        lib.add_folder(3, root + "/linked", "linked", "3");

        services.is_browser_playable = [this](const std::string&) { return playable; };
        services.can_make_proxies = [] { return true; };
        services.downscale_jpeg = [this](std::uint32_t max, std::string bytes) -> std::optional<std::string> {
            ++downscale_calls;
            if (max >= 1000) return std::nullopt;  // the picture is not large enough
            return "small:" + std::to_string(bytes.size());
        };
        services.render_jpeg = [this](const std::string&) -> Result<std::string> {
            if (render_fails) return err("cannot decode");
            return std::string("\xFF\xD8\xFF converted");
        };
        services.proxy_path = [this](const DataPaths&, const std::string&) { return lib.dir() + "/proxy/p.mp4"; };
    }

    void add(std::int64_t id, std::int64_t folder, const std::string& name, const std::optional<std::string>& bytes) {
        kt::MediaSpec m;
        m.id = id;
        m.folder_id = folder;
        m.filename = name;
        lib.add_media(m);
        if (bytes) write_file(folder_path(folder) + "/" + name, *bytes);
    }
    std::string folder_path(std::int64_t folder) {
        return folder == 1 ? root + "/a" : folder == 2 ? root + "/u" : root + "/linked";
    }
    shell::ProtocolResponse get(std::int64_t id, std::string query = {}, std::string range = {}) {
        return serve_original_media(lib.paths(), parse_media_request(request("/" + std::to_string(id), query, range)),
                                    services);
    }

    kt::LibraryFixture lib;
    std::string root;
    MediaServices services;
    bool playable = false;
    bool render_fails = false;
    int downscale_calls = 0;
};

TEST_F(MediaProtocol, WholeFileIsStreamedWithItsLength) {
    const std::string bytes = jpeg_bytes(600 * 1024 + 17);
    add(1, 1, "photo.jpg", bytes);
    auto r = get(1);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_length, bytes.size());
    EXPECT_EQ(header(r, "Content-Type"), std::optional<std::string>("image/jpeg"));
    EXPECT_EQ(header(r, "Accept-Ranges"), std::optional<std::string>("bytes"));
    EXPECT_EQ(header(r, "Cache-Control"), std::optional<std::string>("max-age=60"));
    EXPECT_FALSE(header(r, "Access-Control-Allow-Origin"));
    std::size_t pieces = 0;
    EXPECT_EQ(drain(r, &pieces), bytes);
    EXPECT_EQ(pieces, 3u);
}

TEST_F(MediaProtocol, RangesAnswerTheirBytes) {
    const std::string bytes = jpeg_bytes(1000);
    add(1, 1, "photo.jpg", bytes);
    struct Case {
        std::string range;
        int status;
        std::optional<std::string> content_range;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"bytes=0-9", 206, "bytes 0-9/1000", bytes.substr(0, 10)},
        {"bytes=990-", 206, "bytes 990-999/1000", bytes.substr(990)},
        {"bytes=-4", 206, "bytes 996-999/1000", bytes.substr(996)},
        {"bytes=500-5000", 206, "bytes 500-999/1000", bytes.substr(500)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=-0", 416, "bytes */1000", ""},
        {"bytes=9-3", 200, std::nullopt, bytes},
        {"BYTES=0-1", 200, std::nullopt, bytes},
    };
    for (const auto& c : cases) {
        auto r = get(1, "", c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(drain(r), c.body) << c.range;
        if (c.status != 416) {
            EXPECT_EQ(r.content_length, c.body.size()) << c.range;
        }
    }
}

TEST_F(MediaProtocol, OnlyManagedRegularFilesInsideTheirRootAreServed) {
    const std::string outside = lib.dir() + "/outside";
    write_file(outside + "/secret.jpg", jpeg_bytes(100));
    add(1, 1, "ok.jpg", jpeg_bytes(100));
    add(2, 2, "unmanaged.jpg", jpeg_bytes(100));
    add(3, 1, "link.jpg", std::nullopt);
    fs::create_symlink(outside + "/secret.jpg", root + "/a/link.jpg");
    add(4, 3, "secret.jpg", std::nullopt);
    fs::create_directory_symlink(outside, root + "/linked");
    add(5, 1, "dir.jpg", std::nullopt);
    fs::create_directories(root + "/a/dir.jpg");
    add(6, 1, "gone.jpg", std::nullopt);
    add(7, 1, "../../outside/secret.jpg", std::nullopt);
    struct Case {
        std::int64_t id;
        int status;
    };
    for (const auto& c : std::vector<Case>{{1, 200}, {2, 404}, {3, 404}, {4, 404}, {5, 404}, {6, 404}, {7, 404},
                                           {999, 404}, {-1, 404}}) {
        auto r = get(c.id);
        EXPECT_EQ(r.status, c.status) << c.id;
        if (c.status != 200) {
            EXPECT_TRUE(r.headers.empty()) << c.id;
            EXPECT_TRUE(r.body.empty() && !r.stream) << c.id;
        }
    }
}

TEST_F(MediaProtocol, ARootThatIsALinkStillServes) {
    const std::string real = lib.dir() + "/real";
    write_file(real + "/c/pic.jpg", jpeg_bytes(50));
    fs::create_directory_symlink(real, lib.dir() + "/alias");
    lib.add_root(lib.dir() + "/alias");
    lib.add_folder(9, lib.dir() + "/alias/c", "c", "9");
    kt::MediaSpec m;
    m.id = 20;
    m.folder_id = 9;
    m.filename = "pic.jpg";
    lib.add_media(m);
    auto r = get(20);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(drain(r), jpeg_bytes(50));
}

TEST_F(MediaProtocol, ContentDecidesTheServingClass) {
    add(1, 1, "png.jpg", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20, 'x'));
    add(2, 1, "jpeg.mp4", jpeg_bytes(64));
    add(3, 1, "empty.jpg", std::string());
    add(4, 1, "page.jpg", "<!DOCTYPE html><html></html>");
    add(5, 1, "pic.tiff", std::string("II*\0", 4) + std::string(20, 'x'));
    add(6, 1, "notes.txt", "plain words");
    add(7, 1, "noext", jpeg_bytes(64));
    struct Case {
        std::int64_t id;
        int status;
        std::optional<std::string> type;
    };
    for (const auto& c : std::vector<Case>{{1, 200, "image/png"},
                                           {2, 415, {}},
                                           {3, 415, {}},
                                           {4, 415, {}},
                                           {5, 200, "image/jpeg"},
                                           {6, 415, {}},
                                           {7, 200, "image/jpeg"}}) {
        auto r = get(c.id);
        EXPECT_EQ(r.status, c.status) << c.id;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.id;
    }
    render_fails = true;
    EXPECT_EQ(get(5).status, 415);
    EXPECT_EQ(get(5).body, "");
}

TEST_F(MediaProtocol, SizeHintDownscalesOnlyJpegs) {
    add(1, 1, "photo.jpg", jpeg_bytes(300));
    add(2, 1, "pic.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20, 'x'));
    auto small = get(1, "max=500");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "small:300");
    EXPECT_FALSE(header(small, "Accept-Ranges"));
    auto large_enough = get(1, "max=2000");  // the downscaler declines: the file itself
    EXPECT_EQ(large_enough.status, 200);
    EXPECT_EQ(drain(large_enough), jpeg_bytes(300));
    auto no_hint = get(1, "max=-3");
    EXPECT_EQ(drain(no_hint), jpeg_bytes(300));
    get(2, "max=500");
    EXPECT_EQ(downscale_calls, 2);
}

TEST_F(MediaProtocol, VideosPlayDirectlyOrThroughTheirPlaybackCopy) {
    const std::string mov = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + std::string(100, 'v');
    add(1, 1, "clip.mov", mov);
    playable = true;
    auto direct = get(1, "", "bytes=0-3");
    EXPECT_EQ(direct.status, 206);
    EXPECT_EQ(header(direct, "Content-Type"), std::optional<std::string>("video/mp4"));

    playable = false;
    EXPECT_EQ(get(1).status, 409);  // no copy yet
    write_file(lib.dir() + "/proxy/p.mp4", "");
    EXPECT_EQ(get(1, "", "bytes=0-").status, 409);  // an empty copy is not ready
    write_file(lib.dir() + "/proxy/p.mp4", "0123456789");
    auto copy = get(1, "", "bytes=2-");
    EXPECT_EQ(copy.status, 206);
    EXPECT_EQ(header(copy, "Content-Range"), std::optional<std::string>("bytes 2-9/10"));
    EXPECT_EQ(drain(copy), "23456789");

    services.can_make_proxies = [] { return false; };
    EXPECT_EQ(get(1).status, 415);
}

TEST_F(MediaProtocol, HandlerParsesAndServes) {
    add(1, 1, "photo.jpg", jpeg_bytes(10));
    auto handler = make_media_protocol_handler(lib.paths(), services);
    auto r = handler(request("/1", "", "bytes=0-1"));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(drain(r), jpeg_bytes(10).substr(0, 2));
    EXPECT_EQ(handler(request("/1x")).status, 404);
}

TEST(DefaultMediaServices, H264VideosPlayAsTheyAre) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg makes the fixture";
    kt::TempDir dir;
    const std::string h264 = dir.file("a.mp4"), mpeg4 = dir.file("b.mp4");
    const std::string make = "ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=0.2:size=64x64:rate=10 -c:v "
                             "libx264 -pix_fmt yuv420p 'file:" + h264 + "' && ffmpeg -v error -nostdin -f lavfi -i "
                             "testsrc=duration=0.2:size=64x64:rate=10 -c:v mpeg4 'file:" + mpeg4 + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto services = default_media_services();
    EXPECT_TRUE(services.is_browser_playable(h264));
    EXPECT_FALSE(services.is_browser_playable(mpeg4));
    EXPECT_FALSE(services.is_browser_playable(dir.file("missing.mp4")));
}

}  // namespace
