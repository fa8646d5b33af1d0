// The reconciliation reuses the rows the scan body read, but only while they are current: a write
// of another connection during the scan, or a promoted duplicate, makes it read them again.
#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/scan/scan_folder_cache.h"
#include "indexer/scan/scan_row_cache.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

using kestil::testing::ScanFixture;

TEST(ScanRowReuse, RowsStoredBeforeAFolderIsReadAheadAreInItsRows) {
    ScanFixture f;
    f.write_photo("a/x.jpg");
    f.write_photo("a/y.jpg");
    f.scan_ok();
    auto lib = f.open();
    const std::int64_t folder = **find_folder_row(lib, f.path("a"));
    struct Case {
        const char* name;
        bool linked;
        bool stored_row_in_map;  // a linked row makes the folder be read afresh, without it
    };
    for (const Case c : {Case{"plain row", false, true}, Case{"linked row", true, false}}) {
        auto thumbs = std::move(db::open_thumb_cache_db(f.paths().thumbs_db)).value();
        store::scan::ScanStatements statements(lib, thumbs);
        ScanRowCache cache;
        ASSERT_TRUE(cache.begin(statements, f.root()).ok()) << c.name;
        // A row this scan stored (as far as the cache is told) before the folder's rows were taken.
        cache.add_stored({StoredMediaRow{folder, "z.jpg", 999, 5, 6, 7, c.linked}});
        auto rows = cache.folder_rows(statements, folder);
        ASSERT_TRUE(rows.ok()) << c.name;
        EXPECT_EQ((*rows)->count("x.jpg"), 1u) << c.name;
        EXPECT_EQ((*rows)->count("y.jpg"), 1u) << c.name;
        EXPECT_EQ((*rows)->count("z.jpg"), c.stored_row_in_map ? 1u : 0u) << c.name;
        if (c.stored_row_in_map) {
            EXPECT_EQ((*rows)->at("z.jpg").id, 999) << c.name;
        }
    }
}

TEST(ScanRowReuse, AWriteOfAnotherConnectionDuringTheScanIsSeen) {
    ScanFixture f;
    f.write_photo("a/x.jpg");
    f.write_photo("a/y.jpg");
    f.scan_ok();

    // Between the body and the reconciliation another connection marks x's row for
    // re-examination and changes y's stored size: both files must be stored again.
    f.seams().after_enumeration = [&] {
        f.exec("UPDATE media SET mtime_ns = NULL WHERE filename = 'x.jpg'");
        f.exec("UPDATE media SET size = size + 1 WHERE filename = 'y.jpg'");
    };
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.updated, 2u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE mtime_ns IS NOT NULL"), 2);

    // Untouched, the next scan stores nothing.
    f.seams().after_enumeration = nullptr;
    EXPECT_EQ(f.scan_ok().updated, 0u);
}

TEST(ScanRowReuse, ARowRemovedByAnotherConnectionComesBack) {
    ScanFixture f;
    f.write_photo("a/x.jpg");
    f.scan_ok();
    f.seams().after_enumeration = [&] { f.exec("DELETE FROM media WHERE filename = 'x.jpg'"); };
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.updated, 1u);
    EXPECT_NE(f.media_id("a/x.jpg"), -1);
}

TEST(ScanRowReuse, APromotedDuplicateIsNotReadAgain) {
    ScanFixture f;
    f.inputs().options.detect_duplicates = true;
    f.write_photo("a/keep.jpg");
    f.write_photo("a/orig.jpg");
    f.write_photo("b/copy.jpg");
    f.scan_ok();
    const auto orig = f.media_id("a/orig.jpg");
    f.exec("UPDATE media SET duplicate_of = " + std::to_string(orig) + " WHERE filename = 'copy.jpg'");

    // The original vanishes: its duplicate becomes an original while folder a is reconciled, so
    // folder b, reconciled after it, must see copy.jpg without its link and leave it alone.
    std::filesystem::remove(f.path("a/orig.jpg"));
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.removed, 1u);
    EXPECT_EQ(s.updated, 0u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'copy.jpg' AND duplicate_of IS NULL"), 1);
}

}  // namespace
}  // namespace kestil::indexer
