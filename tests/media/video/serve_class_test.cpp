// How a file is handed to the page, from its name and its sniffed head.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media/video/serve_class.h"

namespace kestil::video {
namespace {

using imaging::FileHead;
using imaging::MediaFormat;
using Kind = ServeClass::Kind;

// Runs classify_serving over a table of names and sniffed heads, and compares the kind, the MIME
// type and whether the playback question was put. An absent head stands for a file that was not
// read, which differs from a head with size 0. The playback question is a callback that the
// classifier calls only when the answer depends on it, so the test passes one that counts its
// calls.
struct Case {
    const char* path;
    std::optional<FileHead> head;
    Kind kind;
    const char* mime;  // Direct only
    bool asks_playback;
};

TEST(ServeClassification, ContentFirstThenTheExtension) {
    // The callback's fixed answer. Rows that ask for playback expect Proxy, which shows that the
    // answer is handed back as the result.
    const ServeClass proxy{Kind::Proxy, {}};
    // A recognised format beats the name: a.JPG holding a PNG is served as image/png, and a.png
    // holding a video goes to the playback question. Unknown falls back to the extension, whereas
    // Html and NonMedia are refused under a picture's name. Size 0 is refused even where the same
    // name with no head at all would be accepted.
    const Case cases[] = {
        {"/p/a.jpg", std::nullopt, Kind::Direct, "image/jpeg", false},
        {"/p/a.JPG", FileHead{10, MediaFormat::Png}, Kind::Direct, "image/png", false},
        {"/p/a.jpg", FileHead{10, MediaFormat::Unknown}, Kind::Direct, "image/jpeg", false},
        {"/p/a.jpg", FileHead{10, MediaFormat::Html}, Kind::Unsupported, "", false},
        {"/p/a.jpg", FileHead{10, MediaFormat::NonMedia}, Kind::Unsupported, "", false},
        {"/p/a.jpg", FileHead{0, MediaFormat::Unknown}, Kind::Unsupported, "", false},
        {"/p/a.webp", FileHead{10, MediaFormat::WebP}, Kind::Direct, "image/webp", false},
        {"/p/a.bmp", FileHead{10, MediaFormat::Bmp}, Kind::Direct, "image/bmp", false},
        {"/p/a.gif", std::nullopt, Kind::Direct, "image/gif", false},
        {"/p/a.tif", std::nullopt, Kind::Convert, "", false},
        {"/p/a.psd", FileHead{10, MediaFormat::Psd}, Kind::Convert, "", false},
        {"/p/a.heic", FileHead{10, MediaFormat::Heif}, Kind::Convert, "", false},
        {"/p/a.cr2", FileHead{10, MediaFormat::Tiff}, Kind::Convert, "", false},
        {"/p/a.dng", std::nullopt, Kind::Convert, "", false},
        {"/p/a.txt", FileHead{10, MediaFormat::Unknown}, Kind::Unsupported, "", false},
        {"/p/noext", std::nullopt, Kind::Unsupported, "", false},
        // Videos: a still picture or a HEIF under a video's name is not served.
        {"/p/a.mp4", FileHead{10, MediaFormat::Jpeg}, Kind::Unsupported, "", false},
        {"/p/a.mov", FileHead{10, MediaFormat::Heif}, Kind::Unsupported, "", false},
        {"/p/a.mp4", FileHead{10, MediaFormat::Video}, Kind::Proxy, "", true},
        {"/p/a.mkv", FileHead{10, MediaFormat::Unknown}, Kind::Proxy, "", true},
        {"/p/a.mp4", std::nullopt, Kind::Proxy, "", true},
        {"/p/a.png", FileHead{10, MediaFormat::Video}, Kind::Proxy, "", true},
        {"/p/a.mp4", FileHead{0, MediaFormat::Unknown}, Kind::Unsupported, "", false},
    };
    for (const auto& c : cases) {
        // Reset for each row, so a call made for one row cannot count for another.
        int asked = 0;
        const ServeClass got = classify_serving(c.path, c.head, [&] {
            ++asked;
            return proxy;
        });
        const std::string what = std::string(c.path) + (c.head ? " sniffed " + std::string(imaging::media_format_name(c.head->format)) : " unread");
        EXPECT_EQ(got.kind, c.kind) << what;
        EXPECT_EQ(got.mime, c.mime) << what;
        // Exactly one call for videos and none for pictures or refused files, so these never cause
        // a playback check.
        EXPECT_EQ(asked, c.asks_playback ? 1 : 0) << what;
    }
}

}  // namespace
}  // namespace kestil::video
