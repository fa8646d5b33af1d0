// Playback proxies: naming, encoder rotation against a fake ffmpeg, real transcodes
// that play, and the clearing of the proxy folder.
#include "media/video/video_proxy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "media/video/h264_encoders.h"
#include "media/video/playability.h"
#include "media/video/proxy_name.h"
#include "tests/support/fake_program.h"
#include "tests/support/media_library.h"
#include "tests/support/proxy_folder.h"
#include "tests/support/video_clips.h"

namespace kestil::video {
namespace {

namespace fs = std::filesystem;
using kestil::testing::clip;
using kestil::testing::Clip;
using kestil::testing::eventually;
using kestil::testing::MediaLibrary;
using kestil::testing::ProxyFolder;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// Follows a playback proxy from its name, derived from the source, through a temporary file
// written by one encoder after another, to the finished file and its later removal. Most tests use
// a scripted ffmpeg that logs the encoders it was given. The index of the preferred encoder is
// shared by the whole process and guarded by the transcode lock, so tests that depend on the order
// set it first. This helper holds the lock only for its one statement, leaving it free for the
// transcode that follows. Cleanup consults the same lock before it touches temporary files.
void set_preferred_encoder(std::size_t index) { transcode_lock().lock()->preferred_encoder = index; }
std::size_t preferred_encoder() { return transcode_lock().lock()->preferred_encoder; }

TEST(ProxyName, SipHashMatchesReferenceVectors) {
    // Values of a reference SipHash-1-3 with zero keys.
    EXPECT_EQ(siphash13(0, 0, "a"), 0x407448d2b89b1813ULL);
    // SipHash takes its input in words of 8 bytes and ends with a block holding the leftover bytes
    // and the length. The three inputs cover the cases: 1 byte is leftover only, 8 bytes leave
    // nothing over, and 18 bytes are two words plus 2.
    EXPECT_EQ(siphash13(0, 0, "abcdefgh"), 0x3f7b849c0b8e35eaULL);
    EXPECT_EQ(siphash13(0, 0, "hello world, proxy"), 0xfbfba1b44cd3a2adULL);
}

TEST(ProxyName, DependsOnPathComponentsSizeAndModificationTime) {
    MediaLibrary lib;
    const auto video = lib.dir().file("v.mp4");
    std::ofstream(video) << "0123456789";
    const auto name = video_proxy_path(lib.paths(), video);
    EXPECT_EQ(parent_path(name), lib.dir().file("proxy"));
    // Starts as true, so the false expected below proves that the call wrote it.
    bool temporary = true;
    EXPECT_TRUE(is_proxy_file_name(file_name(name), temporary));
    EXPECT_FALSE(temporary);
    // Equal path components give an equal name, so another spelling of the path finds the same
    // proxy.
    EXPECT_EQ(video_proxy_path(lib.paths(), lib.dir().path() + "//./v.mp4"), name);
    EXPECT_NE(video_proxy_path(lib.paths(), lib.dir().file("w.mp4")), name);
    // Changed content must lead to a new name, or the proxy of the old content would be played for
    // the new one.
    std::ofstream(video, std::ios::app) << "more";
    EXPECT_NE(video_proxy_path(lib.paths(), video), name);
    // The marker goes in front of the extension, so the temporary file still ends in .mp4, from
    // which ffmpeg picks the container when none is named.
    EXPECT_EQ(proxy_temp_path("/d/proxy/0123456789abcdef.mp4"), "/d/proxy/0123456789abcdef.tmp.mp4");
}

// A fake ffmpeg: the listing shows an HEVC stream; a transcode succeeds only with the
// encoder named in the file "ok" and writes its output; every attempt is logged.
struct FakeTranscoder {
    TempDir dir;
    FfmpegTool ff;
    std::string source;
    FakeTranscoder() {
        // The probe is recognised by -hide_banner and leaves before the log line, so "attempts"
        // holds transcodes only. The loop keeps the argument after -c:v and the last argument,
        // which is the output path. Output is written before success is decided, so a failing
        // encoder leaves a partial file for the caller to deal with. Without an "ok" file the
        // comparison is with an empty string and every named encoder fails.
        const std::string body =
            "case \" $* \" in *\" -hide_banner \"*) echo '  Stream #0:0: Video: hevc (Main), yuv420p' >&2; exit 1;; "
            "esac\n"
            "prev=; enc=; last=\nfor a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; last=$a; done\n"
            "echo \"$enc\" >> " + dir.file("attempts") + "\n"
            "out=${last#file:}\necho partial > \"$out\"\n"
            "[ \"$enc\" = \"$(cat " + dir.file("ok") + " 2>/dev/null)\" ] && exit 0\n"
            "echo \"encoder $enc unavailable\" >&2\nexit 1\n";
        ff = FfmpegTool{write_script(dir.file("ff"), body), &media_process_registry()};
        source = dir.file("clip.mov");
        // The length is given because the header contains zero bytes, at which a plain << would
        // stop. The literal is split after \x18 because the f of "ftyp" would otherwise be read as
        // another hex digit.
        std::ofstream(source, std::ios::binary).write("\0\0\0\x18" "ftypqt  \0\0\0\0qt  isom", 24);
    }
    void succeed_with(const std::string& encoder) { std::ofstream(dir.file("ok")) << encoder; }
    std::string attempts() { return read_text(dir.file("attempts")); }
};

TEST(ProxyTranscode, EncodersRotateFromTheLastOneThatWorked) {
    struct Case {
        std::size_t preferred;
        const char* works;
        const char* tried;
        std::size_t preferred_after;
    } cases[] = {
        {0, "libx264", "h264_nvenc\nh264_qsv\nh264_vaapi\nlibx264\n", 3},
        {2, "h264_qsv", "h264_vaapi\nlibx264\nh264_nvenc\nh264_qsv\n", 1},
        {3, "libx264", "libx264\n", 3},
    };
    // The order is nvenc, qsv, vaapi, libx264, numbered from 0 and wrapping round. Starting at 2,
    // the attempts are 2, 3, 0 and 1; qsv works, so 1 becomes the new starting point.
    for (const auto& c : cases) {
        // A new script directory and library for each case keep the log empty and make sure that
        // no earlier proxy is found.
        FakeTranscoder fake;
        MediaLibrary lib;
        fake.succeed_with(c.works);
        set_preferred_encoder(c.preferred);
        auto proxy = make_video_proxy(fake.ff, lib.paths(), fake.source);
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        EXPECT_EQ(*proxy, video_proxy_path(lib.paths(), fake.source));
        EXPECT_TRUE(fs::exists(*proxy));
        EXPECT_FALSE(fs::exists(proxy_temp_path(*proxy)));
        EXPECT_EQ(fake.attempts(), c.tried);
        EXPECT_EQ(preferred_encoder(), c.preferred_after);
    }
}

TEST(ProxyTranscode, ExistingProxyIsReturnedWithoutTranscoding) {
    FakeTranscoder fake;
    MediaLibrary lib;
    const auto proxy = video_proxy_path(lib.paths(), fake.source);
    fs::create_directories(parent_path(proxy));
    // No video at all, yet it is returned: a file under the expected name counts as finished
    // without a look inside. That is why transcodes write to a temporary name first.
    std::ofstream(proxy) << "made earlier";
    auto got = make_video_proxy(fake.ff, lib.paths(), fake.source);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, proxy);
    EXPECT_EQ(fake.attempts(), "");
}

TEST(ProxyTranscode, WhenEveryEncoderFailsNoTemporaryFileRemains) {
    FakeTranscoder fake;
    MediaLibrary lib;
    // No encoder was allowed to succeed, so starting at 1 must go once round all four and stop,
    // leaving the index where it was.
    set_preferred_encoder(1);
    auto got = make_video_proxy(fake.ff, lib.paths(), fake.source);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "no H.264 encoder worked: " + fake.source);
    EXPECT_EQ(fake.attempts(), "h264_qsv\nh264_vaapi\nlibx264\nh264_nvenc\n");
    EXPECT_EQ(preferred_encoder(), 1u);
    const auto proxy = video_proxy_path(lib.paths(), fake.source);
    EXPECT_FALSE(fs::exists(proxy));
    // The script wrote this file on every attempt, so its absence shows that it was removed.
    EXPECT_FALSE(fs::exists(proxy_temp_path(proxy)));
}

TEST(ProxyTranscode, SourcesThatAreNoVideoAreRefusedBeforeAnyTranscode) {
    FakeTranscoder fake;
    MediaLibrary lib;
    const auto jpeg = fake.dir.file("photo.mov");
    // The name says video but the leading bytes say JPEG, and the content decides.
    std::ofstream(jpeg, std::ios::binary).write("\xFF\xD8\xFF\xE0 jpeg data", 14);
    const auto empty = fake.dir.file("empty.mov");
    std::ofstream{empty};
    const auto silent = write_script(fake.dir.file("ff-audio"), "echo '  Stream #0:0: Audio: aac' >&2\nexit 1\n");
    struct Case {
        FfmpegTool ff;
        std::string source;
        std::string error;
    } cases[] = {
        {fake.ff, jpeg, "source is not a valid video container: " + jpeg},
        {fake.ff, empty, "source is not a valid video container: " + empty},
        {FfmpegTool{silent, &media_process_registry()}, fake.source,
         "source has no decodable video stream: " + fake.source},
        {FfmpegTool{}, fake.source, "source has no decodable video stream: " + fake.source},
    };
    // The source is judged first by its head and then by its listing. A missing ffmpeg gives the
    // same text as an audio-only file, since in both cases no video codec is learned.
    for (const auto& c : cases) {
        auto got = make_video_proxy(c.ff, lib.paths(), c.source);
        ASSERT_FALSE(got.ok()) << c.source;
        EXPECT_EQ(got.error(), c.error);
    }
    auto missing = make_video_proxy(fake.ff, lib.paths(), fake.dir.file("missing.mov"));
    ASSERT_FALSE(missing.ok());
    // Error number 2 is the system's "no such file"; the rest of the text is left open.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    EXPECT_EQ(fake.attempts(), "");
}

TEST(ProxyTranscode, RealProxiesAreH264WithEvenSidesAndPlayable) {
    const FfmpegTool ff = kestil::testing::real_ffmpeg();
    struct Case {
        Clip clip;
        const char* size;
    } cases[] = {{Clip::HevcMov, "64x48"}, {Clip::Vp9Webm, "160x90"}};  // odd 161x91 rounded down to even
    for (const auto& c : cases) {
        MediaLibrary lib;
        // Starts at the first encoder, so on a machine without the hardware ones the rotation has
        // to come round to libx264 by itself.
        set_preferred_encoder(0);
        auto proxy = make_video_proxy(ff, lib.paths(), clip(c.clip));
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        PlayabilityCache cache;
        EXPECT_TRUE(is_browser_playable(ff, cache, *proxy)) << *proxy;
        const auto listing = ff.run({"-hide_banner", "-nostdin", "-i", "file:" + *proxy}, std::nullopt, nullptr);
        // ffmpeg exits with an error when it is given no output file, so ok() here means that the
        // run took place, not that its status was zero.
        ASSERT_TRUE(listing.ok());
        const std::string text(listing->stderr_bytes.begin(), listing->stderr_bytes.end());
        // The leading comma and space keep the size from matching the end of a longer number, such
        // as 64x48 within 164x48.
        EXPECT_NE(text.find(std::string(", ") + c.size), std::string::npos) << text;
        // WebM does not carry AAC, so finding it shows that the sound was converted and neither
        // copied nor dropped.
        if (c.clip == Clip::Vp9Webm) {
            EXPECT_NE(text.find("Audio: aac"), std::string::npos) << text;
        }
    }
}

TEST(ProxyCleanup, ClearingRemovesEveryProxyButLeavesARunningTranscodesFile) {
    MediaLibrary lib;
    const auto video = lib.dir().file("v.mov");
    std::ofstream(video) << "video bytes";
    ProxyFolder folder(lib, video);
    // While a transcode holds the lock, its temporary file is left alone.
    std::atomic<bool> holding{false}, release{false};
    // The lock is held by a second thread, as it would be during a real transcode, while this
    // thread does the clearing.
    std::thread transcode([&] {
        auto lock = transcode_lock().lock();
        // Set only once the lock is held, so the wait below cannot end too early and let the
        // clearing find the lock free.
        holding = true;
        eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    // Returns while the other thread still has the lock: clearing does not wait for a transcode,
    // it only skips temporary files.
    auto removed = clear_video_proxies(lib.paths());
    // Release and join come before the results are checked, because a failing ASSERT leaves the
    // test at once and a std::thread destroyed while joinable ends the process.
    release = true;
    transcode.join();
    ASSERT_TRUE(removed.ok()) << removed.error();
    // The two are the live and the stale proxy. The file called other is neither counted nor
    // removed.
    EXPECT_EQ(*removed, 2u);
    EXPECT_FALSE(fs::exists(folder.live));
    EXPECT_FALSE(fs::exists(folder.stale));
    EXPECT_TRUE(fs::exists(folder.temp));
    EXPECT_TRUE(fs::exists(folder.other));
    // With the lock free, the temporary file is the one thing left to remove. The fallback 0, like
    // the 99 below, differs from the expected count, so an error cannot pass as a right answer.
    ASSERT_EQ(clear_video_proxies(lib.paths()).value_or(0), 1u);
    EXPECT_FALSE(fs::exists(folder.temp));
    // No folder yet is no error.
    MediaLibrary fresh;
    EXPECT_EQ(clear_video_proxies(fresh.paths()).value_or(99), 0u);
}

}  // namespace
}  // namespace kestil::video
