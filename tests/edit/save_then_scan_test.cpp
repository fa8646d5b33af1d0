// A saved edit survives the scans that follow: an unchanged sidecar is not read again, a sidecar
// read again gives back the same edit text, and a sidecar written elsewhere that prints the same
// edit differently is taken as it stands yet still counts as the same edit for the history and the
// rendered-edit cache.
#include <gtest/gtest.h>

#include <fstream>

#include "edit/cache/edit_render_cache.h"
#include "edit/history/read_history.h"
#include "edit/save/save_edit.h"
#include "tests/edit/support/edit_library.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::edit {
namespace {

Edit fill(double v) {
    Edit e;
    e.fill = v;
    return e;
}

TEST(SaveThenScan, TheEditAndItsHistorySurviveRescans) {
    kestil::testing::ScanFixture fx;
    fx.write_bytes("trip/a.jpg", testing::EditLibrary::jpeg_of(64, 48, [](auto x, auto) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 4), 90, 30};
    }));
    fx.scan_ok();
    const auto id = fx.media_id("trip/a.jpg");
    ASSERT_GT(id, 0);
    Edit e = fill(1);
    e.crop = Crop{0, 0, 0.5, 1};
    auto saved = save_edit(fx.paths(), id, e, EditHistory{{fill(0.5)}, {}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string stored = R"({"crop":[0.0,0.0,0.5,1.0],"fill":1.0})";
    auto edit_now = [&] {
        auto c = fx.open();
        auto st = c.prepare("SELECT edit FROM media WHERE id = ?1");
        st->bind(1, id);
        (void)st->step();
        return st->column_opt_text(0);
    };
    auto render = cached_edit_render(fx.paths(), id);
    ASSERT_TRUE(render.ok()) << render.error();

    fx.scan_ok();  // the recorded sidecar time is the file's: nothing is read again
    EXPECT_EQ(edit_now(), stored);

    // The sidecar read again (its time no longer matches) gives back the same text.
    fx.exec("UPDATE folder SET sidecar_mtime = 1");
    fx.scan_ok();
    EXPECT_EQ(edit_now(), stored);
    EXPECT_EQ(read_edit_history(fx.paths(), id)->past, std::vector<Edit>{fill(0.5)});

    // A sidecar written elsewhere: whole numbers as integers, a member this program does not know.
    {
        std::ofstream out(fx.path("trip/.ormela-vesk.json"));
        out << R"({"files":{"a.jpg":{"edit":{"crop":[0,0,0.5,1],"fill":1,"later":{"x":1}}}},"version":1})";
    }
    fx.exec("UPDATE folder SET sidecar_mtime = 1");
    fx.scan_ok();
    EXPECT_EQ(edit_now(), R"({"crop":[0,0,0.5,1],"fill":1,"later":{"x":1}})");  // as it stands
    EXPECT_EQ(read_edit_history(fx.paths(), id)->past, std::vector<Edit>{fill(0.5)});
    std::filesystem::remove(fx.path("trip/a.jpg"));  // a hit never reads the photo
    auto again = cached_edit_render(fx.paths(), id);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *render);
    EXPECT_EQ(fx.thumbs_count("SELECT COUNT(*) FROM edited"), 1);
}

}  // namespace
}  // namespace kestil::edit
