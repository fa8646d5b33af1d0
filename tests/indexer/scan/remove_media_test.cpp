// Removing media rows: cache rows, duplicate promotion and the folder step.
#include <gtest/gtest.h>

#include "indexer/scan/remove_vanished.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

// Runs remove_media over a small library with fixed ids, so checks can name rows and folders
// directly. The constructor fills both databases; each test passes the ids to delete and reads the
// tables afterwards. The fourth argument switches the folder step on, and the result lists the
// duplicates that were promoted to originals.
class RemoveMedia : public ::testing::Test {
protected:
    RemoveMedia() {
        lib_ = f_.open();
        thumbs_ = std::move(db::open_thumb_cache_db(f_.paths().thumbs_db)).value();
        exec("INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '/m', 'm', '', 1), "
             "(2, '/u', 'u', '', 0)");
        // 10 original; 11 (unmanaged) and 12 (managed) duplicates of it; 13 plain, with a capture time.
        exec("INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at, duplicate_of) "
             "VALUES (10, 1, 'o.jpg', 0, 1, 1, 0, 0, NULL, NULL), (11, 2, 'd1.jpg', 0, 1, 1, 0, 0, NULL, 10), "
             "(12, 1, 'd2.jpg', 0, 1, 1, 0, 0, NULL, 10), (13, 1, 'p.jpg', 0, 1, 1, 0, 0, 5000, NULL)");
        (void)thumbs_.exec("INSERT INTO thumb (media_id, rev, data) VALUES (10, 2, x'00'), (13, 2, x'00')");
    }
    // A void method because ASSERT_TRUE returns from the function it stands in, which a
    // constructor doesn't allow. A failure leaves only this method; the constructor carries on.
    void exec(const std::string& sql) { ASSERT_TRUE(lib_.exec(sql).ok()) << sql; }
    std::int64_t q(const std::string& sql) { return *lib_.query_int(sql); }

    testing::ScanFixture f_;
    db::Connection lib_;
    db::Connection thumbs_;
    ScanControl control_;
};

TEST_F(RemoveMedia, ManagedDuplicateBecomesTheOriginal) {
    auto promoted = remove_media(lib_, thumbs_, {10}, false, control_);
    ASSERT_TRUE(promoted.ok());
    // 11 has the lower id, but its folder is unmanaged, so 12 is promoted and 11 is then pointed
    // at it.
    EXPECT_EQ(*promoted, std::vector<std::int64_t>{12});
    EXPECT_EQ(q("SELECT COUNT(*) FROM media WHERE id = 12 AND duplicate_of IS NULL"), 1);
    EXPECT_EQ(q("SELECT duplicate_of FROM media WHERE id = 11"), 12);
    EXPECT_EQ(*thumbs_.query_int("SELECT COUNT(*) FROM thumb WHERE media_id = 10"), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM folder"), 2) << "remove_missing_media style: folders untouched";
}

TEST_F(RemoveMedia, RemovingAGroupWholeRepointsNothing) {
    // Both duplicates go in the same call as their original, so none is left to promote.
    auto promoted = remove_media(lib_, thumbs_, {10, 11, 12}, false, control_);
    ASSERT_TRUE(promoted.ok());
    EXPECT_TRUE(promoted->empty());
    EXPECT_EQ(q("SELECT COUNT(*) FROM media"), 1);
}

TEST_F(RemoveMedia, FolderStepRecomputesKeysAndDropsEmptyFolders) {
    // Folder 2 held only 11 and is now empty. Folder 1 keeps 10 and 13, and only 13 has a capture
    // time, 5000, so its key changes from empty to 00008999999999995000.
    ASSERT_TRUE(remove_media(lib_, thumbs_, {11, 12}, true, control_).ok());
    EXPECT_EQ(q("SELECT COUNT(*) FROM folder WHERE id = 2"), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM folder WHERE id = 1 AND sort_key = printf('%020d', 9000000000000000 - 5000)"),
              1);
}

TEST_F(RemoveMedia, CancelledRemovalKeepsTheRows) {
    // The flag is set before the call, so the removal must notice it before the deletion of 13
    // becomes permanent.
    control_.cancel_flag->store(true);
    auto r = remove_media(lib_, thumbs_, {13}, true, control_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(q("SELECT COUNT(*) FROM media WHERE id = 13"), 1);
}

}  // namespace
}  // namespace kestil::indexer
