// The face protocol: its path grammar, the reply of a face with a crop (a JPEG that is never cached
// by the webview and never shared with other origins) and the empty 404 of everything else.
#include <gtest/gtest.h>

#include "analysis/faces/people/face_store.h"
#include "app/faces/face_protocol.h"
#include "tests/analysis/faces/run_library.h"

namespace kestil::app {
namespace {

// -1 stands for a path that names no face. Extra leading slashes and a sign are accepted, so //42
// and /+42 both give 42, but a character after the digits is refused. The largest signed 64-bit
// integer still parses, and one more gives -1. /-5 parses to -5 and is left for the lookup to turn
// down.
TEST(FaceProtocol, PathsNameOneFaceOrNone) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"/42", 42}, {"//42", 42}, {"/+42", 42}, {"/-5", -5},  {"/42/", -1}, {"/abc", -1}, {"", -1},
        {"/", -1},   {"/4 2", -1}, {"/+", -1},   {"/0x10", -1}, {"/9223372036854775807", 9223372036854775807},
        {"/9223372036854775808", -1},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(parse_face_path(path), id) << path;
}

// A library with one photo and one face saved straight into the store, so no detection model runs.
struct FaceLibrary : testing::RunLibrary {
    std::int64_t face = 0;
    FaceLibrary() {
        person_photo("ann.bmp", testing::kAnn);
        scan_ok();
        auto conn = open();
        people::FaceStore store(conn);
        auto file = store.face_media_path(media_id("ann.bmp"));
        const std::vector<people::DetectedFace> found = {{0.3875f, 0.35f, 0.225f, 0.3f, {1, 0}}};
        EXPECT_TRUE(store.save_face_scan(**file, found, {}).ok());
        face = count("SELECT id FROM face");
    }
    shell::ProtocolResponse get(const std::string& path) {
        // A new handler is made for each request, so the second round below depends on what was
        // stored, not on the handler.
        auto handler = make_face_protocol_handler(paths());
        return handler(shell::ProtocolRequest{"GET", path, "", {}});
    }
};

TEST(FaceProtocol, AFaceWithACropIsAnUncachedJpegForThisOriginOnly) {
    FaceLibrary lib;
    for (int round = 0; round < 2; ++round) {  // built, then read from thumbs.db
        auto r = lib.get("/" + std::to_string(lib.face));
        ASSERT_EQ(r.status, 200);
        // Comparing the whole list also proves that no header opens the reply to other origins.
        EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"},
                                                                                 {"Cache-Control", "no-store"}}));
        ASSERT_GT(r.body.size(), 2u);
        // FF D8 opens a JPEG. The cast matters because a signed char holding FF compares as -1.
        EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0xD8);
    }
    EXPECT_EQ(lib.thumbs_count("SELECT COUNT(*) FROM face_thumb"), 1);
}

TEST(FaceProtocol, EverythingElseIsAnEmpty404) {
    FaceLibrary lib;
    const std::string face = std::to_string(lib.face);
    for (const std::string& path : std::vector<std::string>{"/" + std::to_string(lib.face + 1), "/abc", "/" + face + "/", "/-5"}) {
        auto r = lib.get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.headers.empty());
        EXPECT_TRUE(r.body.empty());
    }
    lib.exec("UPDATE folder SET managed=0");
    EXPECT_EQ(lib.get("/" + face).status, 404) << "a folder that left the library";
    // Puts the folder back so that the next 404 comes from the missing photo alone. No request in
    // this test has succeeded before that, so the crop would have to be made from the file.
    lib.exec("UPDATE folder SET managed=1");
    std::filesystem::remove(lib.path("ann.bmp"));
    EXPECT_EQ(lib.get("/" + face).status, 404) << "a photo whose crop cannot be made";
}

}  // namespace
}  // namespace kestil::app
