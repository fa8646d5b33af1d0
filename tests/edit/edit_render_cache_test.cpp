// The rendered-edit cache on a temporary library with a real photo: a hit reads only, a changed
// edit or file renders anew, photos without an edit are refused, and texts of the same edit share
// their render.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "edit/cache/edit_render_cache.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::edit {
namespace {

using testing::EditLibrary;
using Pixel = std::array<std::uint8_t, 3>;

imaging::RgbImage decoded(const std::vector<std::uint8_t>& jpeg) {
    auto image = imaging::decode_jpeg_turbo(jpeg, 4294967295u);
    if (!image) throw std::runtime_error(image.error().text());
    return std::move(image).value();
}

Pixel at(const imaging::RgbImage& im, std::uint32_t x, std::uint32_t y) {
    const auto* p = &im.pixels[(std::size_t{y} * im.width + x) * 3];
    return {p[0], p[1], p[2]};
}

class EditRenderCache : public ::testing::Test {
protected:
    // 400 x 300: the left half red, the right half blue.
    std::int64_t add_photo(const std::string& file = "a.jpg", std::uint32_t w = 400, std::uint32_t h = 300) {
        return lib.add_photo("one", file, w, h, [w](std::uint32_t x, std::uint32_t) {
            return x < w / 2 ? Pixel{220, 20, 20} : Pixel{20, 20, 220};
        });
    }
    void set_edit(std::int64_t id, const std::string& text) {
        lib.exec("UPDATE media SET edit = '" + text + "' WHERE id = " + std::to_string(id));
    }
    Result<std::vector<std::uint8_t>> render(std::int64_t id) { return cached_edit_render(lib.paths(), id); }
    std::int64_t rows() {
        auto conn = db::open_thumb_cache_db(lib.paths().thumbs_db);
        return *conn->query_int("SELECT COUNT(*) FROM edited");
    }
    std::string stored_key() {
        auto conn = db::open_thumb_cache_db(lib.paths().thumbs_db);
        auto st = conn->prepare("SELECT key FROM edited");
        (void)st->step();
        return st->column_text(0);
    }

    EditLibrary lib;
};

TEST_F(EditRenderCache, RendersTheEditOnceAndThenReadsTheStoredBytes) {
    const auto id = add_photo();
    set_edit(id, R"({"crop":[0.0,0.0,0.5,1.0]})");
    auto first = render(id);
    ASSERT_TRUE(first.ok()) << first.error();
    const auto image = decoded(*first);
    EXPECT_EQ(image.width, 171u);  // the left half, 200 x 300, brought to a long side of 256
    EXPECT_EQ(image.height, 256u);
    const Pixel right_edge = at(image, image.width - 1, image.height / 2);
    EXPECT_GT(right_edge[0], 180) << "the crop keeps only the red half";
    EXPECT_LT(right_edge[2], 60);
    EXPECT_EQ(stored_key(), R"(2|{"crop":[0.0,0.0,0.5,1.0]}|)" +
                                std::to_string(std::filesystem::file_size(lib.folder("one") + "/a.jpg")) + "|1600000000");

    // A hit never touches the photo: it can be gone.
    std::filesystem::remove(lib.folder("one") + "/a.jpg");
    auto again = render(id);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
    // The same edit as the scan prints it from a sidecar written elsewhere finds the same row.
    set_edit(id, R"({"crop":[0,0,0.5,1],"unknown":true})");
    again = render(id);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
}

// A grid of edited tiles must not wait for a scan batch or an import that holds the library.
TEST_F(EditRenderCache, AHitIsReadWhileALibraryWriterHoldsItsLock) {
    const auto id = add_photo();
    set_edit(id, R"({"fill":0.3})");
    auto first = render(id);
    ASSERT_TRUE(first.ok()) << first.error();

    std::promise<void> held, done;
    std::thread writer([&] {
        auto guard = db::lock_library_writer();
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    auto hit = std::async(std::launch::async, [&] { return render(id); });
    const bool answered = hit.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    done.set_value();
    writer.join();
    EXPECT_TRUE(answered) << "the hit waited for the writer";
    auto again = hit.get();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
}

TEST_F(EditRenderCache, AChangedEditOrFileRendersAnewAndReplacesTheRow) {
    const auto id = add_photo();
    set_edit(id, R"({"crop":[0.0,0.0,0.5,1.0]})");
    const auto first = render(id);
    ASSERT_TRUE(first.ok()) << first.error();

    set_edit(id, R"({"crop":[0.5,0.0,1.0,1.0]})");
    auto blue = render(id);
    ASSERT_TRUE(blue.ok()) << blue.error();
    EXPECT_GT(at(decoded(*blue), 0, 128)[2], 180) << "the right half now";
    EXPECT_EQ(rows(), 1);

    // The scanner recorded a changed file: rendered again from the file, whose pixels changed.
    lib.write_jpeg(lib.folder("one") + "/a.jpg", 400, 300, [](auto, auto) { return Pixel{20, 200, 20}; });
    lib.exec("UPDATE media SET mtime = 1700000000 WHERE id = " + std::to_string(id));
    auto green = render(id);
    ASSERT_TRUE(green.ok()) << green.error();
    EXPECT_GT(at(decoded(*green), 10, 10)[1], 160);
    EXPECT_EQ(rows(), 1);
    EXPECT_NE(stored_key().find("|1700000000"), std::string::npos);
}

TEST_F(EditRenderCache, PhotosWithoutAnEditAndUnreadableEditsAreRefused) {
    const auto id = add_photo();
    set_edit(id, R"({"fill":0.5})");
    ASSERT_TRUE(render(id).ok());
    lib.exec("UPDATE media SET edit = NULL");
    for (std::int64_t asked : {id, id + 7}) {
        auto r = render(asked);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "not edited: " + std::to_string(asked));  // even with a row still stored
    }
    const auto other = add_photo("b.jpg");
    set_edit(other, R"({"fill":"much"})");
    EXPECT_FALSE(render(other).ok());
    EXPECT_EQ(rows(), 1);
}

TEST_F(EditRenderCache, ASmallPhotoKeepsItsOwnSize) {
    const auto id = add_photo("small.jpg", 120, 80);
    set_edit(id, R"({"saturation":-1.0})");
    auto r = render(id);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto image = decoded(*r);
    EXPECT_EQ(image.width, 120u);
    EXPECT_EQ(image.height, 80u);
    const Pixel p = at(image, 10, 40);
    EXPECT_NEAR(p[0], p[2], 6) << "desaturated to grey";
}

}  // namespace
}  // namespace kestil::edit
