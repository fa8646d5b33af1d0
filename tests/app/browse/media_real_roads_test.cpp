// The media protocol with the program's own services and real files: the system's
// ffmpeg probes an H.264 MP4, ImageMagick makes a TGA, and a DNG stands for camera
// RAW. Each must be judged by the stored file's name and read by its path, so the
// probe and the converters see what the file is.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "app/browse/media_protocol.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/support/dng_writer.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/library_fixture.h"
#include "tests/support/video_clips.h"

namespace kestil::browse {
namespace {

namespace fs = std::filesystem;
namespace kt = kestil::testing;

std::string drain(shell::ProtocolResponse& r) {
    if (!r.stream) return r.body;
    std::string all, chunk;
    while (r.stream(chunk)) all += chunk;
    return all;
}

std::optional<std::string> header(const shell::ProtocolResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return std::nullopt;
}

class MediaRealRoads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kt::tool_available("ffmpeg") || !kt::tool_available("convert")) GTEST_SKIP() << "ffmpeg and convert make the files";
        folder = lib.dir() + "/root/a";
        fs::create_directories(folder);
        lib.add_root(lib.dir() + "/root");
        lib.add_folder(1, folder, "a", "1");
    }

    std::int64_t add(const std::string& name, int kind = 0) {
        kt::MediaSpec m;
        m.id = ++last_id;
        m.folder_id = 1;
        m.filename = name;
        m.kind = kind;
        lib.add_media(m);
        return m.id;
    }

    shell::ProtocolResponse get(std::int64_t id, const std::string& range = {}, const std::string& query = {}) {
        shell::ProtocolRequest r;
        r.method = "GET";
        r.path = "/" + std::to_string(id);
        r.query = query;
        if (!range.empty()) r.headers["range"] = range;
        return make_media_protocol_handler(lib.paths())(r);
    }

    // The JPEG a conversion (or a size hint) answered, with its size.
    imaging::JpegHeader converted(std::int64_t id, const std::string& query = {}) {
        auto r = get(id, {}, query);
        EXPECT_EQ(r.status, 200) << id;
        EXPECT_EQ(header(r, "Content-Type"), std::optional<std::string>("image/jpeg")) << id;
        const std::string body = drain(r);
        auto h = imaging::read_jpeg_header(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        EXPECT_TRUE(h.ok()) << id;
        return h ? *h : imaging::JpegHeader{};
    }

    kt::LibraryFixture lib;
    std::string folder;
    std::int64_t last_id = 0;
};

TEST_F(MediaRealRoads, AnH264Mp4IsServedAsItIs) {
    fs::copy_file(kt::clip(kt::Clip::RampMp4), folder + "/clip.mp4");
    const auto id = add("clip.mp4", 1);
    auto r = get(id, "bytes=0-99");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header(r, "Content-Type"), std::optional<std::string>("video/mp4"));
    EXPECT_EQ(drain(r).size(), 100u);
}

TEST_F(MediaRealRoads, ATgaIsConvertedByItsExtension) {
    ASSERT_TRUE(kt::run_tool({"convert", "-size", "64x48", "gradient:red-blue", folder + "/pic.tga"}));
    const auto h = converted(add("pic.tga"));
    EXPECT_EQ(h.width, 64u);
    EXPECT_EQ(h.height, 48u);
}

TEST_F(MediaRealRoads, ACameraRawFileTakesTheRawRoad) {
    imaging::testing::DngLayout layout;
    layout.width = 128;
    layout.height = 96;
    const auto dng = imaging::testing::make_dng(layout);
    std::ofstream(folder + "/shot.dng", std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
    const auto h = converted(add("shot.dng"));
    EXPECT_EQ(h.width, 64u);  // developed at half size
    EXPECT_EQ(h.height, 48u);
}

TEST_F(MediaRealRoads, ACmykJpegIsShrunkForTheScreen) {
    ASSERT_TRUE(kt::run_tool({"convert", "-size", "512x384", "gradient:red-blue", "-colorspace", "CMYK",
                              folder + "/print.jpg"}));
    const auto h = converted(add("print.jpg"), "max=128");
    EXPECT_EQ(h.width, 128u);
    EXPECT_EQ(h.height, 96u);
    EXPECT_EQ(h.colorspace, TJCS_YCbCr);  // re-encoded as an ordinary colour JPEG
}

}  // namespace
}  // namespace kestil::browse
