// The change test: which files on disk are stored again, skipped, or left as vanished rows.
#include <gtest/gtest.h>

#include "indexer/scan/existing_rows.h"

namespace kestil::indexer {
namespace {

// One table row: `row` and `disk` with the two switches go into classify_folder_records, and the
// last three fields are what must come out. When `kept` is false the loop skips the checks of
// `keep_appearance` and `duplicate_recheck`, so their values do not matter there.
struct Case {
    const char* name;
    ExistingRow row;          // size 10, mtime 100 unless changed
    FileRecord disk;          // filename "f.jpg"
    bool stored_this_scan;
    bool detect_duplicates;
    bool kept;
    bool keep_appearance;
    bool duplicate_recheck;
};

FileRecord disk(std::int64_t size, std::int64_t mtime, std::optional<std::int64_t> ns, bool recheck = false) {
    FileRecord r;
    r.filename = "f.jpg";
    r.size = size;
    r.mtime = mtime;
    r.mtime_ns = ns;
    r.duplicate_recheck = recheck;
    return r;
}

TEST(ChangeTest, Table) {
    // 100 seconds plus 123 ns, in step with the mtime of 100 used below, so `ns + 1` differs in
    // the nanoseconds alone.
    const std::int64_t ns = 100'000'000'123;
    const ExistingRow same{1, 10, 100, ns, std::nullopt};
    const ExistingRow linked{1, 10, 100, ns, 7};
    // Without nanoseconds this row is kept even for a disk record of equal size and seconds. If
    // the size differs too (12 against 10), the recheck flag set on the disk record must come back
    // cleared, since the file counts as changed.
    const ExistingRow marked{1, 10, 100, std::nullopt, std::nullopt};
    const Case cases[] = {
        {"unchanged", same, disk(10, 100, ns), false, false, false, false, false},
        {"unchanged_duplicate_detection_off", linked, disk(10, 100, ns), false, false, false, false, false},
        {"unchanged_duplicate_recheck", linked, disk(10, 100, ns), false, true, true, true, true},
        {"size_changed", same, disk(11, 100, ns), false, false, true, false, false},
        {"seconds_changed", same, disk(10, 101, ns), false, false, true, false, false},
        {"nanoseconds_changed", same, disk(10, 100, ns + 1), false, false, true, false, false},
        {"disk_time_unknown", same, disk(10, 100, std::nullopt), false, false, true, false, false},
        {"marked_row_same_file", marked, disk(10, 100, ns, true), false, false, true, true, true},
        {"marked_row_changed_file", marked, disk(12, 100, ns, true), false, false, true, false, false},
        {"marked_row_stored_now_no_ns", marked, disk(10, 100, std::nullopt), true, false, false, false, false},
        {"stored_now_unchanged", same, disk(10, 100, ns), true, true, false, false, false},
    };
    for (const Case& c : cases) {
        // No disk record matches "gone.jpg", so it must still be in the map afterwards; that shows
        // the call takes out the found row and nothing else.
        ExistingRowMap map{{"f.jpg", c.row}, {"gone.jpg", ExistingRow{2, 1, 1, 1, std::nullopt}}};
        StoredThisScan stored;
        // The 5 has to equal the fourth argument of the call below for this entry to apply to
        // "f.jpg".
        if (c.stored_this_scan) stored.insert({5, "f.jpg"});
        auto kept = classify_folder_records({c.disk}, map, stored, 5, c.detect_duplicates);
        // An ASSERT because `kept[0]` is read further down; a wrong size ends the whole test, so
        // later table rows are not run.
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
        EXPECT_EQ(map.size(), 1u) << c.name << ": the found row must leave the map";
        EXPECT_TRUE(map.count("gone.jpg")) << c.name;
        if (!c.kept) continue;
        EXPECT_FALSE(kept[0].is_new) << c.name;
        EXPECT_EQ(kept[0].record.keep_appearance, c.keep_appearance) << c.name;
        EXPECT_EQ(kept[0].record.duplicate_recheck, c.duplicate_recheck) << c.name;
    }
}

// The two names differ only in case, so the record must come back as new and the existing row must
// stay in the map.
TEST(ChangeTest, UnknownNamesAreNewAndCaseMatters) {
    ExistingRowMap map{{"IMG.jpg", ExistingRow{1, 10, 100, 5, std::nullopt}}};
    FileRecord r;
    r.filename = "img.jpg";
    auto kept = classify_folder_records({r}, map, {}, 1, false);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].is_new);
    EXPECT_EQ(map.count("IMG.jpg"), 1u) << "the row of the other spelling is treated as vanished";
}

}  // namespace
}  // namespace kestil::indexer
