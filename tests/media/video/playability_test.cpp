// The playability probe: which files are H.264, which answers are cached, and the
// first-in-first-out bound of the cache.
#include "media/video/playability.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fake_program.h"
#include "tests/support/video_clips.h"

namespace kestil::video {
namespace {

using kestil::testing::clip;
using kestil::testing::real_ffmpeg;
using kestil::testing::Clip;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// Checks how is_browser_playable reaches its answer and when it may remember it. Real clips show
// which codecs count; a scripted ffmpeg that logs each run then shows when a listing is asked for
// and when the cache answers instead. Tests that count runs use their own temporary directory,
// cache and log, so the counts start from zero. The cache is also tested alone, with made-up keys.
TEST(Playability, OnlyAFirstVideoStreamInH264IsPlayable) {
    struct Case {
        Clip clip;
        bool playable;
    } cases[] = {
        {Clip::RampMp4, true}, {Clip::H264Mkv, true},  {Clip::RotatedMp4, true}, {Clip::HevcMov, false},
        {Clip::Vp9Webm, false}, {Clip::MjpegAvi, false}, {Clip::BrokenMp4, false},
    };
    PlayabilityCache cache;
    for (const auto& c : cases) EXPECT_EQ(is_browser_playable(real_ffmpeg(), cache, clip(c.clip)), c.playable) << clip(c.clip);
}

// The first video stream decides: in the second listing the audio line is passed over and hevc
// wins although an h264 stream follows. A video line with an empty codec gives an empty string,
// which differs from nullopt, the answer when there is no video stream at all.
TEST(Playability, StreamListingGivesTheFirstVideoCodec) {
    struct Case {
        const char* listing;
        std::optional<std::string> codec;
    } cases[] = {
        {"  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p\r\n", "h264"},
        {"Stream #0:0: Audio: aac\nStream #0:1: Video: hevc, yuv420p\nStream #0:2: Video: h264\n", "hevc"},
        {"Stream #0:0: Video: vp9\n", "vp9"},
        {"Stream #0:0: Video: \n", ""},
        {"Stream #0:0: Audio: opus\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(codec_from_stream_listing(c.listing), c.codec) << c.listing;
    EXPECT_TRUE(is_h264_codec("h264"));
    // The comparison is case-sensitive; the listings hold the codec in lower case.
    EXPECT_FALSE(is_h264_codec("H264"));
}

// A fake ffmpeg whose listing says `codec`, and which logs every call.
std::string listing_fake(const TempDir& dir, const std::string& codec) {
    // The listing goes to stderr and the exit status is 1, as with a real ffmpeg given an input
    // but no output. The probe must therefore read the listing in spite of the failing status.
    return write_script(dir.file("ff"), "echo call >> " + dir.file("calls") + "\necho '  Stream #0:0: Video: " + codec +
                                            " (High), yuv420p' >&2\nexit 1\n");
}

// One line is logged per run, so newlines count the runs. Tests expecting 0 have no log file at
// all and rely on read_text giving no lines for it.
std::size_t calls(const TempDir& dir) {
    const std::string log = read_text(dir.file("calls"));
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

TEST(Playability, HeaderlessFileIsProbedOnlyUnderAnMp4LikeExtension) {
    TempDir dir;
    FfmpegTool ff{listing_fake(dir, "h264"), &media_process_registry()};
    PlayabilityCache cache;
    struct Case {
        const char* name;
        bool playable;
        // Running total, as all rows share one log: the two MP4-like names raise it to 1 and 2,
        // and the last two rows leave it at 2.
        std::size_t calls_after;
    } cases[] = {{"clip.MOV", true, 1}, {"clip.m4v", true, 2}, {"clip.avi", false, 2}, {"clip", false, 2}};
    for (const auto& c : cases) {
        // The text matches no container signature, so only the extension can earn a probe;
        // "clip.MOV" shows that its case does not matter.
        std::ofstream(dir.file(c.name)) << "no recognisable header here";
        EXPECT_EQ(is_browser_playable(ff, cache, dir.file(c.name)), c.playable) << c.name;
        EXPECT_EQ(calls(dir), c.calls_after) << c.name;
    }
}

TEST(Playability, TinyMissingAndNonRegularPathsAreNotPlayableAndNotCached) {
    TempDir dir;
    FfmpegTool ff{listing_fake(dir, "h264"), &media_process_registry()};
    PlayabilityCache cache;
    // The .mp4 name would be enough for a probe, as shown above, so here the length of 15 bytes is
    // what rules the file out.
    std::ofstream(dir.file("tiny.mp4")) << std::string(15, 'x');
    std::filesystem::create_directories(dir.file("folder.mp4"));
    for (const auto& p : {dir.file("tiny.mp4"), dir.file("folder.mp4"), dir.file("missing.mp4")})
        EXPECT_FALSE(is_browser_playable(ff, cache, p)) << p;
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(calls(dir), 0u);
}

TEST(Playability, AnswersAreCachedPerFileStateAndANewStateIsProbedAgain) {
    TempDir dir;
    FfmpegTool ff{listing_fake(dir, "h264"), &media_process_registry()};
    PlayabilityCache cache;
    const auto file = dir.file("v.mp4");
    std::ofstream(file) << "headerless video bytes, 16+";
    EXPECT_TRUE(is_browser_playable(ff, cache, file));
    // The extra slashes and the dot are normalised away before the key is made, so this is a cache
    // hit and the count stays at 1.
    EXPECT_TRUE(is_browser_playable(ff, cache, dir.path() + "//./v.mp4"));  // the same path
    EXPECT_EQ(calls(dir), 1u);
    // Growing the file changes its size, so the new state is noticed even if both writes fall
    // within one tick of the file clock.
    std::ofstream(file, std::ios::app) << "grown";
    EXPECT_TRUE(is_browser_playable(ff, cache, file));
    EXPECT_EQ(calls(dir), 2u);
}

TEST(Playability, ListingThatCouldNotRunIsNotCachedAsNotPlayable) {
    TempDir dir;
    const auto fake = listing_fake(dir, "h264");
    const auto file = dir.file("v.mp4");
    std::ofstream(file) << "headerless video bytes, 16+";
    PlayabilityCache cache;
    // A refused run stands for every failed listing (time-out, no start): it says
    // nothing about the file.
    MediaProcessRegistry closed;
    closed.request_shutdown();
    EXPECT_FALSE(is_browser_playable(FfmpegTool{fake, &closed}, cache, file));
    EXPECT_FALSE(is_browser_playable(FfmpegTool{std::nullopt, &closed}, cache, file));
    EXPECT_EQ(cache.size(), 0u);
    // Same cache and same file as the refused runs: had either refusal been stored, the next call
    // would answer false without running anything.
    MediaProcessRegistry open;
    EXPECT_TRUE(is_browser_playable(FfmpegTool{fake, &open}, cache, file));
}

TEST(PlayabilityCache, EvictsTheOldestInsertedKeyAndLookupsDoNotReorder) {
    PlayabilityCache cache(3);
    // The two numbers stay fixed, so keys differ by path alone.
    auto key = [](int i) { return PlayabilityCache::Key{"/v" + std::to_string(i), 100, 0}; };
    cache.store(key(1), true);
    cache.store(key(2), false);
    cache.store(key(3), true);
    EXPECT_EQ(cache.lookup(key(1)), true);  // a lookup does not make 1 younger
    // The order stays 1, 2, 3. Storing 4 then drops 1, leaving 2, 3, 4, and storing 5 drops 2. Had
    // the replacement moved 2 to the back, 3 would have gone instead and the last lookup of 2
    // would still find it.
    cache.store(key(2), true);              // a replacement keeps its place
    cache.store(key(4), false);
    EXPECT_EQ(cache.lookup(key(1)), std::nullopt);
    EXPECT_EQ(cache.lookup(key(2)), true);
    EXPECT_EQ(cache.lookup(key(4)), false);
    cache.store(key(5), true);
    EXPECT_EQ(cache.lookup(key(2)), std::nullopt);
    EXPECT_EQ(cache.size(), 3u);
}

}  // namespace
}  // namespace kestil::video
