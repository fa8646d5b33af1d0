// Review: one tag set to any status, all suggestions of many photos accepted or rejected in chunks,
// and the write routine of the review commands with its locks, its one transaction and its
// sidecar rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis/tags/auto_tag_review.h"
#include "analysis/tags/auto_tag_update_lock.h"
#include "common/i18n.h"
#include "tests/analysis/tags/tag_library.h"
#include "userdata/sidecar/format.h"

namespace kestil::tags {
namespace {

using testing::StoredTag;
using testing::TagLibrary;
using Tags = std::map<std::string, StoredTag>;
namespace fs = std::filesystem;

// Callback for SQLite's statement trace. For this kind of event the last argument is the SQL text
// and counter is the pointer given at registration. Only statements that begin with UPDATE
// auto_tag count, so other SQL the review runs does not disturb the number.
int count_updates(unsigned, void* counter, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)).starts_with("UPDATE auto_tag")) ++*static_cast<int*>(counter);
    return 0;
}

class Review : public TagLibrary, public ::testing::Test {
protected:
    // The warnings and refusals compared below are English texts, and the locale outlives a single
    // test. TearDown therefore sets it to Japanese again for the tests that follow.
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // A photo with a current complete scan and tags of the three statuses.
    std::int64_t reviewed_photo(std::int64_t id, std::int64_t folder = kManaged) {
        photo(id, folder);
        put_embedding(id, testing::axis());
        // One tag per status, so a bulk review of such a photo changes exactly one tag, the
        // suggested dog.
        add_auto_tag(id, "dog", 0.7, "suggested");
        add_auto_tag(id, "beach", 0.65, "accepted");
        add_auto_tag(id, "night", 0.6, "rejected");
        return id;
    }
    std::string sidecar(std::int64_t folder) { return folder_path(folder) + "/" + std::string(sidecar::kSidecarFileName); }
    // Parsing throws when the file is missing or broken, so a test that expects no sidecar checks
    // for the file and does not call this.
    nlohmann::json sidecar_json(std::int64_t folder) {
        std::ifstream in(sidecar(folder));
        return nlohmann::json::parse(in);
    }
};

TEST_F(Review, OneTagTakesAnyStatusAndCountsAlsoWhenUnchanged) {
    reviewed_photo(1);
    // False means that no reviewable tag was found; a failed call would be an error in the result,
    // which is dereferenced here.
    auto one = [&](std::string concept_id, ReviewStatus s) { return *set_one_auto_tag_status(lib(), 1, concept_id, s); };
    EXPECT_TRUE(one("dog", ReviewStatus::Accepted));
    // Still true on the second call: what counts is that the tag was found, not that its status
    // differed.
    EXPECT_TRUE(one("dog", ReviewStatus::Accepted));
    EXPECT_TRUE(one("beach", ReviewStatus::Suggested));
    EXPECT_TRUE(one("night", ReviewStatus::Accepted));
    EXPECT_FALSE(one("cat", ReviewStatus::Accepted));             // no such tag
    EXPECT_FALSE(one("no-such-concept", ReviewStatus::Accepted));  // not in the catalogue
    EXPECT_EQ(tags_of(1), (Tags{{"beach", {0.65f, "suggested"}}, {"dog", {0.7f, "accepted"}}, {"night", {0.6f, "accepted"}}}));
}

TEST_F(Review, OnlyTagsOfACurrentCompleteScanInAManagedFolderCanBeReviewed) {
    reviewed_photo(1);
    reviewed_photo(2);
    reviewed_photo(3, kUnmanaged);
    reviewed_photo(4);
    reviewed_photo(5);
    // From here photo 1 has a changed file, 2 a failed scan, 3 an unmanaged folder, and 5 is a
    // duplicate of 4. Only 4 and 5 stay reviewable, each with one suggestion, hence the 2 below.
    touch(1);
    exec("UPDATE auto_tag_scan SET state='error', error='x', embedding=NULL WHERE media_id=2");
    exec("UPDATE media SET duplicate_of=4 WHERE id=5");  // duplicates are reviewable
    for (std::int64_t id : {1, 2, 3}) EXPECT_FALSE(*set_one_auto_tag_status(lib(), id, "dog", ReviewStatus::Rejected));
    const std::vector<std::int64_t> ids{1, 2, 3, 4, 5};
    EXPECT_EQ(*bulk_review_auto_tags(lib(), ids, true), 2u);
    EXPECT_EQ(tags_of(1).at("dog").status, "suggested");
    EXPECT_EQ(tags_of(5).at("dog").status, "accepted");
    EXPECT_EQ(tags_of(5).at("night").status, "rejected");  // reviewed tags keep their status
}

TEST_F(Review, BulkReviewRunsOneStatementPer400Ids) {
    // One transaction around all the inserts avoids a commit for each of the 1000 photos.
    exec("BEGIN");
    for (std::int64_t id = 1; id <= 1000; ++id) {
        photo(id);
        put_embedding(id, testing::axis());
        add_auto_tag(id, "dog", 0.7, "suggested");
    }
    exec("COMMIT");
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 1000; ++id) ids.push_back(id);
    // Photo 1 is now in the first and in the last chunk. By the time the last one runs its tag is
    // already rejected, so the total stays 1000.
    ids.push_back(1);  // a repeated id finds nothing left to change
    int updates = 0;
    sqlite3_trace_v2(lib().handle(), SQLITE_TRACE_STMT, count_updates, &updates);
    EXPECT_EQ(*bulk_review_auto_tags(lib(), ids, false), 1000u);
    // The trace holds a pointer to the local counter, so it is removed before that goes out of
    // scope.
    sqlite3_trace_v2(lib().handle(), 0, nullptr, nullptr);
    // 1001 ids make chunks of 400, 400 and 201.
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(*lib().query_int("SELECT COUNT(*) FROM auto_tag WHERE status='rejected'"), 1000);
    EXPECT_EQ(*bulk_review_auto_tags(lib(), std::vector<std::int64_t>{}, true), 0u);
}

TEST_F(Review, BulkAcceptThenOneBackToSuggestedThenBulkRejectIt) {
    reviewed_photo(1);
    const std::vector<std::int64_t> ids{1};
    EXPECT_EQ(*bulk_review_auto_tags(lib(), ids, true), 1u);
    // Going back to suggested makes the tag a target for bulk review again, which skips accepted
    // and rejected tags.
    EXPECT_TRUE(*set_one_auto_tag_status(lib(), 1, "dog", ReviewStatus::Suggested));
    EXPECT_EQ(*bulk_review_auto_tags(lib(), ids, false), 1u);
    EXPECT_EQ(tags_of(1).at("dog").status, "rejected");
}

TEST_F(Review, TheRoutineCommitsThenRewritesTheSidecarsOfAllGivenPhotos) {
    reviewed_photo(1);
    photo(2);  // no scan: no snapshot, its folder is not touched for it
    // Without a single-tag review the call is a bulk one, and the last argument chooses accept or
    // reject.
    auto r = write_auto_tag_statuses(paths(), {1, 2}, std::nullopt, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (AutoTagReviewResult{1, {}}));
    EXPECT_EQ(write_auto_tag_review_outcome(*r), R"({"changed":1,"warnings":[]})");
    const auto doc = sidecar_json(kManaged);
    const auto& entry = doc["files"]["p1.jpg"]["auto_tags"];
    EXPECT_EQ(entry["model_key"], testing::kModelKey);
    EXPECT_EQ(entry["vocab_rev"], 6);
    // The entry holds the photo's whole tag list, the rejected night included, ordered by concept
    // id, and not just the tag that changed.
    ASSERT_EQ(entry["tags"].size(), 3u);
    EXPECT_EQ(entry["tags"][0]["concept_id"], "beach");
    EXPECT_EQ(entry["tags"][1]["concept_id"], "dog");
    EXPECT_EQ(entry["tags"][1]["status"], "accepted");
    // Asked with contains() because the document is const, where the [] operator requires that the
    // key exists.
    EXPECT_FALSE(doc["files"].contains("p2.jpg"));
}

TEST_F(Review, NothingChangedMeansNoSidecarWrite) {
    reviewed_photo(1);
    // Two ways to change nothing: a bulk review of no photos, and a single review of a concept the
    // catalogue does not have.
    for (auto single : {std::optional<SingleTagReview>{}, std::optional<SingleTagReview>{{"no-such-concept", ReviewStatus::Accepted}}}) {
        auto r = write_auto_tag_statuses(paths(), single ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{}, single, true);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, (AutoTagReviewResult{0, {}}));
    }
    EXPECT_FALSE(fs::exists(sidecar(kManaged)));
    // Setting a tag to the status it has counts and rewrites the entry.
    auto same = write_auto_tag_statuses(paths(), {1}, SingleTagReview{"beach", ReviewStatus::Accepted}, false);
    EXPECT_EQ(same->changed, 1u);
    // The rewrite follows the count of tags found, so repeating a status can bring back a sidecar
    // that is missing.
    EXPECT_TRUE(fs::exists(sidecar(kManaged)));
}

TEST_F(Review, FoldersWhoseSidecarCannotBeWrittenBecomeWarningsInByteOrder) {
    // Brings the second folder under management, since tags in an unmanaged one cannot be reviewed
    // and would not be counted.
    exec("UPDATE folder SET managed=1");
    reviewed_photo(1, kUnmanaged);  // "/gone" sorts before "/photos"
    reviewed_photo(2, kManaged);
    // A folder standing where the file belongs makes the write of that sidecar fail.
    fs::create_directory(sidecar(kManaged));
    fs::create_directory(sidecar(kUnmanaged));
    // The ids are given against the folders' order, so the sorted warnings cannot simply follow
    // the input.
    auto r = write_auto_tag_statuses(paths(), {2, 1}, std::nullopt, false);
    ASSERT_TRUE(r.ok());
    // Both sidecars fail, yet the two changes stay in the database: the commit comes first, and a
    // sidecar failure is only reported.
    EXPECT_EQ(r->changed, 2u);
    const std::string tail = ": The results were saved on this computer, but could not be saved to the folder.";
    EXPECT_EQ(r->warnings, (std::vector<std::string>{folder_path(kUnmanaged) + tail, folder_path(kManaged) + tail}));
    EXPECT_EQ(tags_of(1).at("dog").status, "rejected");
}

TEST_F(Review, AFailingChunkRollsBackTheWholeReview) {
    exec("BEGIN");
    // 401 photos make one full chunk of 400 and a second one with a single id. The trigger refuses
    // that id, so the failure comes after the first chunk has updated its rows.
    for (std::int64_t id = 1; id <= 401; ++id) {
        photo(id);
        put_embedding(id, testing::axis());
        add_auto_tag(id, "dog", 0.7, "suggested");
    }
    exec("COMMIT");
    // Not a temporary trigger as in the result store's test, because the routine opens the library
    // itself from its paths, and a temporary one would exist only on this connection.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON auto_tag WHEN NEW.media_id=401 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 401; ++id) ids.push_back(id);
    auto r = write_auto_tag_statuses(paths(), ids, std::nullopt, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "refused");
    // All 401 are suggested again, so the first chunk went back with the second. With nothing
    // committed, no sidecar is written either.
    EXPECT_EQ(*lib().query_int("SELECT COUNT(*) FROM auto_tag WHERE status='suggested'"), 401);
    EXPECT_FALSE(fs::exists(sidecar(kManaged)));
}

TEST_F(Review, PoisonedLocksRefuseWithTheirMessages) {
    reviewed_photo(1);
    // The block runs in a child process, so the poisoned lock does not reach this process or later
    // tests. Exit code 0 means that the refusal came with the expected text.
    EXPECT_EXIT(
        {
            // The opener migrates under the writer lock, so it meets the poisoned lock first.
            db::library_writer_lock().poison();
            auto r = write_auto_tag_statuses(paths(), {1}, std::nullopt, true);
            std::exit(!r.ok() && r.error() == db::kWriterLockPoisonedDisplay ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Calls the routine twice to show that the first refusal does not clear the poisoned lock.
    EXPECT_EXIT(
        {
            auto_tag_update_lock().poison();
            auto first = write_auto_tag_statuses(paths(), {1}, std::nullopt, true);
            auto again = write_auto_tag_statuses(paths(), {1}, std::nullopt, true);
            const std::string text = "Could not start saving automatic tags.";
            std::exit(!first.ok() && first.error() == text && !again.ok() && again.error() == text ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(tags_of(1).at("dog").status, "suggested");
}

}  // namespace
}  // namespace kestil::tags
