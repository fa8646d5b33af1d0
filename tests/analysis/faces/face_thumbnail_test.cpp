// Face crops as the face protocol asks for them: cut once from the photo, answered from thumbs.db
// while the photo and the box are unchanged, made again when either changes, and refused for faces
// whose photo changed since its scan or left the library.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "analysis/faces/face_thumbnail.h"
#include "analysis/faces/people/face_store.h"
#include "common/i18n.h"
#include "media/imaging/decode_image.h"
#include "tests/analysis/faces/run_library.h"

namespace kestil::testing {
namespace {

struct CropLibrary : RunLibrary {
    std::int64_t face = 0;
    int renders = 0;
    faces::CropRenderer renderer = [this](const std::string& photo, const faces::FaceBox& box) {
        ++renders;
        return faces::face_crop_jpeg(photo, box);
    };

    CropLibrary() {
        person_photo("ann.bmp", kAnn);
        scan_ok();
        auto conn = open();
        people::FaceStore store(conn);
        auto file = store.face_media_path(media_id("ann.bmp"));
        // The disc's box in the 400 x 300 photo: centre (200, 150), radius 45.
        const std::vector<people::DetectedFace> found = {{155 / 400.0f, 105 / 300.0f, 90 / 400.0f, 90 / 300.0f, {1, 0}}};
        EXPECT_TRUE(store.save_face_scan(**file, found, {}).ok());
        face = count("SELECT id FROM face");
    }
    faces::FaceResult<std::vector<std::uint8_t>> crop() { return faces::face_thumbnail(paths(), face, renderer); }
};

TEST(FaceThumbnail, CutOnceThenAnsweredFromTheCacheUntilTheBoxMoves) {
    CropLibrary lib;
    auto first = lib.crop();
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    auto picture = imaging::decode_by_content(*first);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->width, 122u) << "90 x 1.35, rounded";
    EXPECT_EQ(picture->height, 122u);
    EXPECT_EQ(lib.renders, 1);
    EXPECT_EQ(lib.thumbs_count("SELECT COUNT(*) FROM face_thumb"), 1);

    auto again = lib.crop();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(lib.renders, 1) << "the cached crop answers";

    lib.exec("UPDATE face SET x=0.0");  // the box moved: a new key, a new crop replacing the row
    auto moved = lib.crop();
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(lib.renders, 2);
    EXPECT_EQ(lib.thumbs_count("SELECT COUNT(*) FROM face_thumb"), 1);
}

TEST(FaceThumbnail, ACachedCropIsAnsweredWhileAWriterHoldsTheLibrary) {
    // A people page asks for every crop at once while a face run saves photo after photo under the
    // library writer lock: a crop already cached only reads, so it never waits for that lock.
    CropLibrary lib;
    ASSERT_TRUE(lib.crop().ok());
    auto writer = db::lock_library_writer();
    auto answer = std::async(std::launch::async, [&] { return lib.crop(); });
    const auto status = answer.wait_for(std::chrono::seconds(3));
    writer.release();
    ASSERT_EQ(status, std::future_status::ready) << "the cached crop waited for the writer lock";
    auto crop = answer.get();
    ASSERT_TRUE(crop.ok()) << crop.error().full_text();
    EXPECT_EQ(lib.renders, 1);
}

TEST(FaceThumbnail, FacesWithoutACurrentScanOrOutsideTheLibraryHaveNoCrop) {
    const std::string missing = i18n::tr("indexer.face_missing");
    {
        CropLibrary lib;
        ASSERT_TRUE(lib.crop().ok());
        lib.exec("UPDATE media SET mtime_ns=mtime_ns+1");  // the file changed since its scan
        auto stale = lib.crop();
        ASSERT_FALSE(stale.ok());
        EXPECT_EQ(stale.error().full_text(), missing) << "even with an old crop cached";
    }
    {
        CropLibrary lib;
        lib.exec("UPDATE folder SET managed=0");
        auto r = lib.crop();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), missing);
        EXPECT_EQ(lib.renders, 0);
    }
    {
        CropLibrary lib;
        auto r = faces::face_thumbnail(lib.paths(), lib.face + 1, lib.renderer);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), missing);
    }
}

TEST(FaceThumbnail, AFailureLeavesTheCacheAsItWas) {
    {
        CropLibrary lib;
        std::filesystem::remove(lib.path("ann.bmp"));
        auto r = lib.crop();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(lib.thumbs_count("SELECT COUNT(*) FROM face_thumb"), 0);
    }
    {
        // A crop that cannot be stored is not returned either.
        CropLibrary lib;
        auto thumbs = db::open_thumb_cache_db(lib.paths().thumbs_db);
        ASSERT_TRUE(thumbs->exec("CREATE TRIGGER full BEFORE INSERT ON face_thumb BEGIN SELECT RAISE(ABORT,'disk full'); END")
                        .ok());
        auto r = lib.crop();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full_text(), "disk full");
        EXPECT_EQ(lib.renders, 1);
    }
}

}  // namespace
}  // namespace kestil::testing
