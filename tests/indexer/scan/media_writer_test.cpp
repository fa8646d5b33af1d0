// The batch writer stores several rows per statement: every stored item must still get the id of
// its own row, new and existing rows mixed, and stale cache rows of reused ids must go.
#include <gtest/gtest.h>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_folder_cache.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

// Sends batches through MediaBatchWriter into a library and a thumbnail cache, then reads the
// tables back with SQL. row() builds an item with fixed size and times, so a test changes only the
// fields it is about. store() passes the batch on and compares the reported ids with the names
// before the test makes its own checks. Both databases last for the whole test, which is how a
// second batch meets rows left by the first.
ScanBatchItem row(std::int64_t folder_id, const std::string& name, bool keep_appearance = false,
                  std::optional<std::uint32_t> colour = std::nullopt) {
    ScanBatchItem i;
    i.record.filename = name;
    i.record.size = 10;
    i.record.mtime = 20;
    i.record.mtime_ns = 20'000'000'000;
    // The same moment as the 20 seconds above, in milliseconds. The writer falls back on this
    // value for taken_at when an item has no capture time.
    i.record.modified_local_ms = 20'000;
    i.folder_id = folder_id;
    i.folder_name.push_back('p');
    i.is_new = true;
    i.keep_appearance = keep_appearance;
    // The colour travels inside the quick thumbnail, so an item built without one carries no
    // thumbnail either.
    if (colour) i.quick_thumbnail = QuickThumbnail{{0xFF, 0xD8, 0xFF}, *colour};
    return i;
}

class MediaWriterTest : public ::testing::Test {
protected:
    MediaWriterTest()
        : lib_(f_.open()),
          thumbs_(std::move(db::open_thumb_cache_db(f_.paths().thumbs_db)).value()),
          statements_(lib_, thumbs_),
          writer_(statements_) {
        folder_ = *ensure_folder_row(lib_, f_.root());
    }

    std::int64_t id_of(const std::string& name) {
        auto st = lib_.prepare("SELECT id FROM media WHERE filename = ?1");
        st->bind(1, name);
        // Looks the row up by filename alone, so names must be unique across folders within a
        // test; -1 means no such row.
        return *st->step() == db::Step::Row ? st->column_int(0) : -1;
    }

    // Stores the names and checks that each reported id is the row of its own name.
    MediaBatchResult store(std::vector<ScanBatchItem> items) {
        // The names are copied first because the items are moved into the writer and can't be read
        // afterwards.
        std::vector<std::string> names;
        for (const auto& i : items) names.push_back(i.record.filename);
        std::vector<StoredMediaRow> rows;
        auto r = writer_.insert(std::move(items), control_, &rows);
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error().display());
        // The failure is already recorded by the check above; the empty result lets the caller go
        // on without reading a value that isn't there.
        if (!r) return {};
        EXPECT_EQ(r->ids.size(), names.size());
        EXPECT_EQ(rows.size(), names.size());
        // The size checks above don't stop the test, so the loop is bounded by the shorter list to
        // stay in range when they fail.
        for (std::size_t k = 0; k < std::min(names.size(), r->ids.size()); ++k) {
            EXPECT_EQ(r->ids[k], id_of(names[k])) << names[k];
            if (k < rows.size()) {
                EXPECT_EQ(rows[k].id, r->ids[k]);
            }
        }
        return *r;
    }

    // Members are built in the order they stand here: statements_ takes both connections and
    // writer_ takes statements_, so each must come after what it is built from.
    testing::ScanFixture f_;
    db::Connection lib_;
    db::Connection thumbs_;
    store::scan::ScanStatements statements_;
    MediaBatchWriter writer_;
    ScanControl control_;
    std::int64_t folder_ = 0;
};

TEST_F(MediaWriterTest, EveryItemGetsItsOwnRowWhateverTheMix) {
    // Whole batches of new rows, then batches mixing rows that exist with new ones, in varied orders.
    std::vector<ScanBatchItem> first;
    for (int i = 0; i < 40; ++i) {
        std::string name = "n";
        name.append(std::to_string(i)).append(".jpg");
        first.push_back(row(folder_, name));
    }
    store(std::move(first));
    const auto existing = id_of("n7.jpg");

    std::vector<ScanBatchItem> mixed;
    for (const char* name : {"n3.jpg", "m1.jpg", "m2.jpg", "n7.jpg", "m3.jpg", "n0.jpg", "m4.jpg"})
        mixed.push_back(row(folder_, name));
    // Item 3 is n7.jpg. n3.jpg and n0.jpg exist too but stay marked as new, so the writer must
    // find their rows even when the flag is wrong.
    mixed[3].is_new = false;
    const auto result = store(std::move(mixed));
    EXPECT_EQ(id_of("n7.jpg"), existing) << "an updated row keeps its id";
    // 40 rows from the first batch plus m1 to m4; the three names stored before add none.
    EXPECT_EQ(*lib_.query_int("SELECT COUNT(*) FROM media"), 44);
    // The list of added files follows the is_new flag, not the table: seven items less n7.jpg
    // gives six, with n3.jpg and n0.jpg among them.
    EXPECT_EQ(result.added.size(), 6u);
}

TEST_F(MediaWriterTest, AppearanceIsKeptOnlyForItsOwnRows) {
    store({row(folder_, "a.jpg", false, 0x111111), row(folder_, "b.jpg", false, 0x222222)});
    // 7 is none of the colours passed in, so finding it afterwards proves the stored value was
    // left alone.
    ASSERT_TRUE(lib_.exec("UPDATE media SET color = 7").ok());
    // b keeps its colour, a and c take the new one, in a single batch.
    store({row(folder_, "a.jpg", false, 0x333333), row(folder_, "b.jpg", true, 0x444444),
           row(folder_, "c.jpg", false, 0x555555)});
    EXPECT_EQ(*lib_.query_int("SELECT color FROM media WHERE filename = 'a.jpg'"), 0x333333);
    EXPECT_EQ(*lib_.query_int("SELECT color FROM media WHERE filename = 'b.jpg'"), 7);
    EXPECT_EQ(*lib_.query_int("SELECT color FROM media WHERE filename = 'c.jpg'"), 0x555555);
}

TEST_F(MediaWriterTest, AReusedIdLosesTheStaleThumbnailAndSprite) {
    store({row(folder_, "a.jpg"), row(folder_, "b.jpg"), row(folder_, "c.jpg")});
    // c.jpg was stored last and holds the highest id. SQLite gives a new row the highest id plus
    // one here, so once c.jpg is deleted its id is the next to be handed out.
    const auto c = id_of("c.jpg");
    // c's row goes without its cache rows (as after an old crash); the next new file takes its id.
    ASSERT_TRUE(lib_.exec("DELETE FROM media WHERE filename = 'c.jpg'").ok());
    auto put = thumbs_.prepare("INSERT INTO thumb (media_id, rev, data) VALUES (?1, 2, x'00')");
    put->bind(1, c);
    ASSERT_TRUE(put->run().ok());
    auto sprite = thumbs_.prepare("INSERT INTO sprite (media_id, data) VALUES (?1, x'00')");
    sprite->bind(1, c);
    ASSERT_TRUE(sprite->run().ok());
    store({row(folder_, "a.jpg"), row(folder_, "d.jpg"), row(folder_, "e.jpg")});
    // Guards the two counts below: they say something about reused ids only if d.jpg really took
    // the old one.
    ASSERT_EQ(id_of("d.jpg"), c);
    EXPECT_EQ(*thumbs_.query_int("SELECT COUNT(*) FROM thumb"), 0);
    EXPECT_EQ(*thumbs_.query_int("SELECT COUNT(*) FROM sprite"), 0);
}

TEST_F(MediaWriterTest, EveryColumnLandsInItsPlaceInStatementsOfSeveralRows) {
    // Seven rows go as statements of one, four and two rows; each row's own values, some absent.
    std::vector<ScanBatchItem> items;
    // Each column counts from its own base, so a value bound to the wrong column or row shows up:
    // row 3 has size 1003, mtime 2003, mtime_ns 3003 and width 43.
    for (int i = 0; i < 7; ++i) {
        ScanBatchItem item = row(folder_, "c" + std::to_string(i) + ".jpg", false, 0x10000 + i);
        item.record.kind = i == 5 ? media::MediaKind::video : media::MediaKind::photo;
        item.record.size = 1000 + i;
        item.record.mtime = 2000 + i;
        item.record.mtime_ns = 3000 + i;
        item.metadata.width = 40 + i;
        item.metadata.height = 30 + i;
        // The optional values are absent in different rows: taken_at in 1, 3 and 5, the offset in
        // 1, 2, 4 and 5, the position in 4, the camera in 2. A null that slips to a neighbouring
        // row or column is then noticed.
        if (i % 2 == 0) item.metadata.taken_at = 5000 + i;
        if (i % 3 == 0) item.metadata.tz_offset_min = 60 + i;
        if (i != 4) item.metadata.gps = media::GpsPosition{10.5 + i, -20.25 - i};
        if (i == 5) item.metadata.duration_ms = 9000;
        if (i != 2) item.metadata.camera = "cam " + std::to_string(i);
        items.push_back(std::move(item));
    }
    store(std::move(items));
    auto st = lib_.prepare(
        "SELECT kind, size, mtime, mtime_ns, duplicate_of, width, height, taken_at, tz_offset_min, lat, lon, color, "
        "duration_ms, camera, folder_id FROM media WHERE filename = ?1");
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // One prepared statement serves all seven lookups; SQLite refuses new bindings on a
        // statement that has been stepped and not reset.
        st->reset();
        st->bind(1, "c" + std::to_string(i) + ".jpg");
        ASSERT_EQ(*st->step(), db::Step::Row);
        EXPECT_EQ(st->column_int(0), i == 5 ? 1 : 0);
        EXPECT_EQ(st->column_int(1), 1000 + i);
        EXPECT_EQ(st->column_int(2), 2000 + i);
        EXPECT_EQ(st->column_int(3), 3000 + i);
        EXPECT_TRUE(st->is_null(4));
        EXPECT_EQ(st->column_int(5), 40 + i);
        EXPECT_EQ(st->column_int(6), 30 + i);
        // The loop above changes mtime and mtime_ns but not modified_local_ms, so odd rows show
        // the 20'000 set by row().
        EXPECT_EQ(st->column_int(7), i % 2 == 0 ? 5000 + i : 20'000) << "else the file's modification time";
        EXPECT_EQ(st->column_opt_int(8), i % 3 == 0 ? std::optional<std::int64_t>(60 + i) : std::nullopt);
        EXPECT_EQ(st->is_null(9), i == 4);
        EXPECT_EQ(st->is_null(10), i == 4);
        if (i != 4) {
            EXPECT_DOUBLE_EQ(st->column_double(9), 10.5 + i);
            EXPECT_DOUBLE_EQ(st->column_double(10), -20.25 - i);
        }
        EXPECT_EQ(st->column_int(11), 0x10000 + i);
        EXPECT_EQ(st->column_opt_int(12), i == 5 ? std::optional<std::int64_t>(9000) : std::nullopt);
        EXPECT_EQ(st->is_null(13), i == 2);
        if (i != 2) {
            EXPECT_EQ(st->column_text(13), "cam " + std::to_string(i));
        }
        EXPECT_EQ(st->column_int(14), folder_);
    }
}

}  // namespace
}  // namespace kestil::indexer
