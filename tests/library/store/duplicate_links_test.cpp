// Duplicate groups whose original lies in an unmanaged folder get a managed original.
#include <gtest/gtest.h>

#include "library/store/duplicates/duplicate_links.h"
#include "library/store/duplicates/duplicate_sql.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace kestil::store::duplicates {
namespace {

using kestil::testing::duplicate_of;
using kestil::testing::insert_folder;
using kestil::testing::insert_media;

TEST(MaintainDuplicateLinks, LowestManagedCopyBecomesTheOriginal) {
    testing::TempDir dir;
    auto conn = testing::open_test_library(dir.path());
    auto hidden = insert_folder(conn, "/hidden", 0);
    auto shown = insert_folder(conn, "/shown", 1);
    auto hidden2 = insert_folder(conn, "/hidden2", 0);
    insert_media(conn, hidden, "r.jpg", 0, std::nullopt, 1);
    insert_media(conn, shown, "c12.jpg", 0, 1, 12);
    insert_media(conn, hidden2, "c7.jpg", 0, 1, 7);
    insert_media(conn, shown, "c9.jpg", 0, 1, 9);
    // Left alone: an unmanaged original whose copies are all unmanaged, and a managed pair.
    insert_media(conn, hidden, "u.jpg", 0, std::nullopt, 20);
    insert_media(conn, hidden2, "u-copy.jpg", 0, 20, 21);
    insert_media(conn, shown, "m.jpg", 0, std::nullopt, 30);
    insert_media(conn, shown, "m-copy.jpg", 0, 30, 31);

    ASSERT_TRUE(conn.exec("BEGIN").ok());
    ASSERT_TRUE(maintain_duplicate_links(conn).ok());
    ASSERT_TRUE(conn.exec("COMMIT").ok());

    const std::pair<std::int64_t, std::optional<std::int64_t>> want[] = {
        {9, std::nullopt}, {1, 9}, {12, 9}, {7, 9}, {20, std::nullopt}, {21, 20}, {30, std::nullopt}, {31, 30}};
    for (auto [id, target] : want) EXPECT_EQ(duplicate_of(conn, id), target) << id;
}

TEST(MaintainDuplicateLinks, EveryScanEndReadsTheLinkedRowsOnly) {
    // The upkeep runs at the end of every scan: it must not read the whole media table.
    testing::TempDir dir;
    auto conn = testing::open_test_library(dir.path());
    auto plan = conn.prepare("EXPLAIN QUERY PLAN " + sql::unmanaged_originals_with_managed_copies());
    ASSERT_TRUE(plan.ok());
    for (;;) {
        auto step = plan->step();
        ASSERT_TRUE(step.ok());
        if (*step == db::Step::Done) break;
        EXPECT_EQ(plan->column_text(3).rfind("SCAN", 0), std::string::npos) << plan->column_text(3);
    }
}

}  // namespace
}  // namespace kestil::store::duplicates
