// prepare_video against a temporary library: how each kind of file is answered, the
// proxy made on demand with its "[proxy] " line, and the failures.
#include "app/video/prepare_video.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "media/video/h264_encoders.h"
#include "media/video/proxy_name.h"
#include "media/video/video_proxy.h"
#include "tests/support/media_library.h"
#include "tests/support/video_clips.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using kestil::testing::clip;
using kestil::testing::real_ffmpeg;
using kestil::testing::Clip;
using kestil::testing::MediaLibrary;

// These tests add files to a temporary library and pass the returned row id to prepare_video,
// which answers "native", "proxy" or "unsupported", or fails with an error. Real clips and a real
// ffmpeg are used, so the replies rest on actual probing and encoding. Within a test the calls
// share one playability cache and one log stream. The log is where proxy work shows up, and the
// proxy folder and file times show whether anything was written.
TEST(PrepareVideo, AnswersByHowTheFileIsServed) {
    MediaLibrary lib;
    const auto tiff = lib.dir().file("scan.tif");
    const auto jpeg = lib.dir().file("photo.jpg");
    // A genuine one-frame TIFF is generated, so its "unsupported" reply comes from the format and
    // not from a damaged file. The -nostdin option keeps ffmpeg from reading the terminal.
    kestil::testing::run_tool(kestil::testing::system_ffmpeg(),
                              {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=s=16x16", "-frames:v", "1", tiff});
    // FF D8 FF is how a JPEG begins. The rest is not image data, so a "native" reply shows that
    // the photo is not decoded to answer. The temporary stream closes at the end of the statement,
    // before the file is read.
    std::ofstream(jpeg, std::ios::binary) << "\xFF\xD8\xFF\xE0 rest of a jpeg";
    // HTML under a video name: the content must decide, not the extension.
    const auto text = lib.dir().file("notes.mp4");
    std::ofstream(text) << "<!DOCTYPE html><html></html>";
    struct Case {
        std::string path;
        // Videos are added with kind 1 and photos with kind 0.
        int kind;
        std::string reply;
    } cases[] = {
        {clip(Clip::RampMp4), 1, "native"},
        {clip(Clip::H264Mkv), 1, "native"},  // served as it is, whatever the container
        {jpeg, 0, "native"},
        {tiff, 0, "unsupported"},
        {text, 1, "unsupported"},
    };
    video::PlayabilityCache cache;
    std::ostringstream log;
    for (const auto& c : cases) {
        const auto id = lib.add_media(c.path, c.kind);
        auto reply = prepare_video(real_ffmpeg(), cache, lib.paths(), id, log);
        ASSERT_TRUE(reply.ok()) << c.path << ": " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.path;
    }
    EXPECT_EQ(log.str(), "");
    // No proxy folder may appear, not even for the files answered "unsupported".
    EXPECT_FALSE(fs::exists(video::proxy_folder(lib.paths())));
}

TEST(PrepareVideo, VideoTheWebviewCannotPlayGetsItsProxyMadeOnce) {
    MediaLibrary lib;
    const auto id = lib.add_media(clip(Clip::HevcMov), 1);
    video::PlayabilityCache cache;
    std::ostringstream log;
    auto first = prepare_video(real_ffmpeg(), cache, lib.paths(), id, log);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, "proxy");
    const auto proxy = video::video_proxy_path(lib.paths(), clip(Clip::HevcMov));
    ASSERT_TRUE(fs::exists(proxy));
    // The modification time is kept as evidence: a second encoding would replace the file and
    // change it.
    const auto made = fs::last_write_time(proxy);
    // The proxy must itself pass the playability check, or making it would gain nothing.
    EXPECT_TRUE(video::is_browser_playable(real_ffmpeg(), cache, proxy));

    auto second = prepare_video(real_ffmpeg(), cache, lib.paths(), id, log);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, "proxy");
    EXPECT_EQ(fs::last_write_time(proxy), made);  // found, not made again

    std::istringstream lines(log.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start, so this is a prefix test: each line
        // must name the source clip after the "[proxy] " tag.
        EXPECT_EQ(line.rfind("[proxy] " + clip(Clip::HevcMov) + ": ", 0), 0u) << line;
        ++count;
    }
    // Two calls give two lines: the second call is logged too, although it only finds the existing
    // proxy.
    EXPECT_EQ(count, 2);
}

TEST(PrepareVideo, MissingRowsAndFilesAreNotFound) {
    MediaLibrary lib;
    // The row is added but the file is never created, which is how a clip deleted from disk looks
    // to the library.
    const auto deleted = lib.dir().file("deleted.mp4");
    const auto id_deleted = lib.add_media(deleted, 1);
    // A directory with a video's name exists on disk, so a plain existence check would let it
    // through.
    fs::create_directories(lib.dir().file("folder.mp4"));
    const auto id_dir = lib.add_media(lib.dir().file("folder.mp4"), 1);
    // A link where the clip was: not followed, so no other file gets a proxy made.
    fs::create_symlink(clip(Clip::HevcMov), lib.dir().file("linked.mov"));
    const auto id_link = lib.add_media(lib.dir().file("linked.mov"), 1);
    video::PlayabilityCache cache;
    std::ostringstream log;
    // The first id has no row in this library; the other three have rows whose paths are not
    // regular files. The explicit std::int64_t gives the braced list a single element type, which
    // the loop needs to compile.
    for (std::int64_t id : {std::int64_t{424242}, id_deleted, id_dir, id_link}) {
        auto reply = prepare_video(real_ffmpeg(), cache, lib.paths(), id, log);
        ASSERT_FALSE(reply.ok()) << id;
        EXPECT_EQ(reply.error(), "not found") << id;
    }
}

TEST(PrepareVideo, DatabaseErrorsAndProxyFailuresAreErrors) {
    MediaLibrary lib;
    DataPaths broken = lib.paths();
    // The parent directory does not exist, so the database cannot be opened. That must stay
    // distinguishable from "not found", which would wrongly tell the caller that the item is gone.
    broken.library_db = lib.dir().file("missing/library.db");
    video::PlayabilityCache cache;
    std::ostringstream log;
    auto reply = prepare_video(real_ffmpeg(), cache, broken, 1, log);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error(), "not found");
    EXPECT_FALSE(reply.error().empty());

    // Once shutdown has begun no listing runs, so the proxy cannot be made.
    video::MediaProcessRegistry closed;
    closed.request_shutdown();
    // The tool keeps a pointer to the registry, so the registry must outlive it. Shutdown is
    // requested beforehand, which makes the registry refuse the tool's processes from the first
    // one on.
    const video::FfmpegTool refused{kestil::testing::system_ffmpeg(), &closed};
    const auto id = lib.add_media(clip(Clip::Vp9Webm), 1);
    auto during_shutdown = prepare_video(refused, cache, lib.paths(), id, log);
    ASSERT_FALSE(during_shutdown.ok());
    // The clip itself is sound. Its streams could not be listed, and that surfaces as a source
    // without a decodable stream, an error rather than an "unsupported" reply.
    EXPECT_EQ(during_shutdown.error(), "source has no decodable video stream: " + clip(Clip::Vp9Webm));
    EXPECT_EQ(log.str(), "");

    // Without any ffmpeg such a video cannot be played at all.
    auto without_ffmpeg = prepare_video(video::FfmpegTool{}, cache, lib.paths(), id, log);
    ASSERT_TRUE(without_ffmpeg.ok()) << without_ffmpeg.error();
    EXPECT_EQ(*without_ffmpeg, "unsupported");
}

TEST(PrepareVideo, ElapsedTimeIsWrittenWithItsUnit) {
    using namespace std::chrono;
    // The unit is the largest one in which the value reaches 1, with trailing zeros dropped: 1500
    // microseconds becomes 1.5ms, while 250 milliseconds stays below a second. The case of 2
    // seconds and 1 nanosecond needs all nine decimals, so the fraction must not be rounded. The
    // bytes C2 B5 are the micro sign in UTF-8.
    struct Case {
        nanoseconds d;
        const char* text;
    } cases[] = {
        {seconds(12) + milliseconds(500), "12.5s"},
        {seconds(1), "1s"},
        {seconds(2) + nanoseconds(1), "2.000000001s"},
        {milliseconds(250), "250ms"},
        {microseconds(1500), "1.5ms"},
        {nanoseconds(1500), "1.5\xC2\xB5s"},
        {nanoseconds(40), "40ns"},
        {nanoseconds(0), "0ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.d), c.text);
}

}  // namespace
}  // namespace kestil::app
