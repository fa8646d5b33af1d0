// The auto-tag result store: what a save leaves behind in each case, the input it refuses before
// touching the database, the error record, and the look-ups the scan uses to choose photos.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/model_key.h"
#include "tests/analysis/tags/tag_library.h"

namespace kestil::tags {
namespace {

using testing::StoredTag;
using testing::TagLibrary;
using Tags = std::map<std::string, StoredTag>;

// Shortens the candidate lists below to an id and a score.
ConceptCandidate c(std::string id, float score) { return {std::move(id), score}; }

// GoogleTest builds a new fixture object for each test, and the TagLibrary base is constructed
// before the Test base. The helpers of TagLibrary can be called without a prefix.
class ResultStore : public TagLibrary, public ::testing::Test {};

TEST_F(ResultStore, FirstSaveWritesACompleteRowWithAUnitEmbeddingAndSuggestions) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f), c("beach", 0.65f)}, testing::embedding(7)));
    auto row = scan_row(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "complete");
    EXPECT_EQ(row->model_key, testing::kModelKey);
    EXPECT_EQ(row->vocab_rev, 6);
    EXPECT_FALSE(row->error);
    ASSERT_TRUE(row->embedding);
    // 768 values of 4 bytes each make 3072 bytes.
    ASSERT_EQ(row->embedding->size(), 3072u);
    auto stored = store::faces::embedding_from_blob(*row->embedding);
    // Summed in double, so that the rounding of 768 additions stays well below the tolerance of
    // 1e-6.
    double sum = 0;
    for (float v : stored) sum += double(v) * v;
    EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-6);
    // The map is sorted by concept id, so beach comes first although dog was given first and
    // scores higher.
    EXPECT_EQ(tags_of(1), (Tags{{"beach", {0.65f, "suggested"}}, {"dog", {0.7f, "suggested"}}}));
}

TEST_F(ResultStore, ARescanOfTheSameFileKeepsTheReviewAndAChangedFileStartsOver) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f), c("beach", 0.65f), c("night", 0.62f)}));
    // The statuses are set with plain SQL and not through the review functions, so the test
    // depends on the save alone.
    exec("UPDATE auto_tag SET status='rejected' WHERE concept_id='dog'");
    exec("UPDATE auto_tag SET status='accepted' WHERE concept_id='night'");

    // Same file: dog stays rejected with its new score, the accepted night stays although not
    // proposed again, the suggestion beach goes, car comes new.
    ASSERT_TRUE(save(1, {c("dog", 0.8f), c("car", 0.61f)}));
    EXPECT_EQ(tags_of(1), (Tags{{"car", {0.61f, "suggested"}}, {"dog", {0.8f, "rejected"}}, {"night", {0.62f, "accepted"}}}));

    // An empty list on the same file removes the suggestions only.
    ASSERT_TRUE(save(1, {}));
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.8f, "rejected"}}, {"night", {0.62f, "accepted"}}}));

    // After the file changed every earlier tag goes, reviewed ones included.
    touch(1);
    ASSERT_TRUE(save(1, {c("dog", 0.75f)}));
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.75f, "suggested"}}}));
    // The same empty list that kept dog and night above now clears everything, because the file
    // changed in between. The file state decides, not the list.
    touch(1);
    ASSERT_TRUE(save(1, {}));
    EXPECT_TRUE(tags_of(1).empty());
}

TEST_F(ResultStore, ASaveAfterAnErrorRowOfTheSameFileKeepsTheReview) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f)}));
    exec("UPDATE auto_tag SET status='accepted'");
    // An error row of the same file state (written directly: the error record never replaces a
    // complete row of the same state).
    exec("UPDATE auto_tag_scan SET state='error', error='boom', embedding=NULL");
    // The error row carries the same file state, so this save counts as a rescan of the same file.
    // The earlier failure does not cost the user the accepted tag.
    ASSERT_TRUE(save(1, {}));
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.7f, "accepted"}}}));
    EXPECT_EQ(scan_row(1)->state, "complete");
}

TEST_F(ResultStore, ASaveWithAnotherModelOfTheSameFileKeepsTheReview) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f)}));
    exec("UPDATE auto_tag SET status='rejected'");
    // Only the model key differs from the first save. The review belongs to the file, so a new
    // model replaces the scan row but may not discard the rejection.
    auto t = target(1, "other/model@1");
    auto e = testing::axis();
    std::vector<ConceptCandidate> none;
    ASSERT_TRUE(*save_auto_tag_results(lib(), t, std::span<const float>(e), none));
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.7f, "rejected"}}}));
    EXPECT_EQ(scan_row(1)->model_key, "other/model@1");
}

TEST_F(ResultStore, APhotoThatNoLongerMatchesIsNotSavedAndNothingChanges) {
    photo(1);
    photo(2, kUnmanaged);
    photo(3);
    exec("UPDATE media SET duplicate_of=1 WHERE id=3");
    // Three reasons for a refusal: photo 2 lies in an unmanaged folder, photo 3 is a duplicate,
    // and 404 does not exist. The last has no photo behind it, so its target is written out by
    // hand.
    for (std::int64_t id : {2, 3, 404}) {
        auto t = id == 404 ? ScanTarget{404, 100, 1, testing::kModelKey, 6} : target(id);
        std::vector<ConceptCandidate> cands{c("dog", 0.7f)};
        auto r = save_auto_tag_results(lib(), t, std::nullopt, cands);
        ASSERT_TRUE(r.ok());
        // A photo that no longer matches is no error: the call succeeds with false. Callers have
        // to look at both the result and the value inside it.
        EXPECT_FALSE(*r) << id;
        EXPECT_FALSE(scan_row(id)) << id;
    }
    auto t = target(1);
    // A difference of one nanosecond is enough to refuse the save, so results computed from older
    // contents are not stored for the newer file.
    t.mtime_ns += 1;  // the file was re-indexed with another time meanwhile
    std::vector<ConceptCandidate> cands{c("dog", 0.7f)};
    EXPECT_FALSE(*save_auto_tag_results(lib(), t, std::nullopt, cands));
    EXPECT_FALSE(scan_row(1));
    EXPECT_TRUE(tags_of(1).empty());
}

TEST_F(ResultStore, AnAbsentEmbeddingSavesACompleteRowWithoutBlob) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f)}, std::nullopt));
    // A complete state therefore does not promise an embedding, and readers have to check for it
    // separately.
    EXPECT_EQ(scan_row(1)->state, "complete");
    EXPECT_FALSE(scan_row(1)->embedding);
}

TEST_F(ResultStore, BadInputIsRefusedBeforeAnythingIsWritten) {
    photo(1);
    // Leaves one accepted tag as a witness. After each refused call below it must still be there
    // with its score and status.
    ASSERT_TRUE(save(1, {c("dog", 0.7f)}));
    exec("UPDATE auto_tag SET status='accepted'");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A vector of zeros has no direction and cannot be scaled to length 1, so it is refused
    // although its size is right.
    auto zeros = std::vector<float>(768, 0.0f);
    auto short_one = std::vector<float>(767, 1.0f);
    auto with_inf = testing::embedding(1);
    // One bad value sits near the start and the other, below, in the last place, so a check that
    // skips the tail would be noticed.
    with_inf[5] = inf;
    auto with_nan = testing::embedding(2);
    with_nan[767] = nan;
    // embedding is optional because the store accepts a save without one. what appears only in the
    // failure messages.
    struct Case {
        std::string what;
        ScanTarget target;
        std::vector<ConceptCandidate> candidates;
        std::optional<std::vector<float>> embedding;
    };
    const auto ok = target(1);
    auto with_key = [&](std::string key) { return target(1, std::move(key)); };
    // Each row breaks one rule and keeps the rest valid, so a refusal can be traced to that rule.
    // Floats just above 1 lie about 0.00000012 apart, so 1.0000001f is the very next value and
    // tests the limit as closely as a float can.
    const Case cases[] = {
        {"revision 5", target(1, testing::kModelKey, 5), {}, testing::axis()},
        {"revision 7", target(1, testing::kModelKey, 7), {}, testing::axis()},
        {"empty key", with_key(""), {}, testing::axis()},
        {"201-byte key", with_key(std::string(201, 'k')), {}, testing::axis()},
        {"leading space", with_key(" k"), {}, testing::axis()},
        {"trailing ideographic space", with_key("k\u3000"), {}, testing::axis()},
        {"tab inside", with_key("a\tb"), {}, testing::axis()},
        {"C1 control", with_key("a\u0085b"), {}, testing::axis()},
        {"NaN score", ok, {c("dog", nan)}, testing::axis()},
        {"score above 1", ok, {c("dog", 1.0000001f)}, testing::axis()},
        {"score below -1", ok, {c("dog", -1.0000001f)}, testing::axis()},
        {"unknown concept", ok, {c("no-such-concept", 0.7f)}, testing::axis()},
        {"repeated concept", ok, {c("dog", 0.7f), c("dog", 0.6f)}, testing::axis()},
        {"767 values", ok, {}, short_one},
        {"infinite value", ok, {}, with_inf},
        {"all zeros", ok, {}, zeros},
        {"NaN value", ok, {}, with_nan},
    };
    for (const auto& k : cases) {
        // The span only refers to the numbers, which stay owned by the table, so the table must
        // live until the call returns.
        std::optional<std::span<const float>> e;
        if (k.embedding) e = std::span<const float>(*k.embedding);
        auto r = save_auto_tag_results(lib(), k.target, e, k.candidates);
        ASSERT_FALSE(r.ok()) << k.what;
        // Bad input comes back as an error of the SQLite kind with one fixed text for all rules,
        // so the caller cannot tell from it which rule was broken.
        EXPECT_TRUE(r.error().is_sqlite()) << k.what;
        EXPECT_EQ(r.error().display(), kInvalidInputText) << k.what;
        EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.7f, "accepted"}}})) << k.what;
    }
    // The edges pass: scores of exactly 1 and -1, a key of 200 bytes, a non-automatic concept.
    auto e = testing::axis();
    // Both limits of the score are included in the range. The store asks that a concept exists,
    // not that it is automatic, which is why baby is accepted.
    std::vector<ConceptCandidate> edges{c("dog", 1.0f), c("beach", -1.0f), c("baby", 0.0f)};
    EXPECT_TRUE(*save_auto_tag_results(lib(), target(1, std::string(200, 'k')), std::span<const float>(e), edges));
}

TEST_F(ResultStore, AFailingStatementRollsTheWholeSaveBack) {
    photo(1);
    ASSERT_TRUE(save(1, {c("dog", 0.7f)}));
    exec("UPDATE auto_tag SET status='accepted'");
    // A trigger makes the write of the second candidate fail after the first was written.
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON auto_tag WHEN NEW.concept_id='night' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // With a changed file the save has to remove the old dog tag before it writes new ones.
    // Finding dog again afterwards proves that the removal was rolled back along with beach.
    touch(1);
    auto t = target(1);
    auto e = testing::axis();
    std::vector<ConceptCandidate> cands{c("beach", 0.7f), c("night", 0.65f)};
    auto r = save_auto_tag_results(lib(), t, std::span<const float>(e), cands);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "refused");
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.7f, "accepted"}}}));
    // The scan row still has the size from the first save, so the row was rolled back together
    // with the tags.
    EXPECT_EQ(scan_row(1)->size, 100);
    // Non-zero means that no transaction is open. One left open would make the next BEGIN on this
    // connection fail.
    EXPECT_TRUE(sqlite3_get_autocommit(lib().handle()));
}

TEST_F(ResultStore, TheErrorRecordFollowsTheFileStateAndNeverReplacesACompleteScanOfIt) {
    photo(1);
    photo(2);
    exec("UPDATE media SET duplicate_of=1 WHERE id=2");
    auto r = record_auto_tag_scan_error(lib(), target(1), "photo_not_image_data");
    EXPECT_TRUE(*r);
    EXPECT_EQ(scan_row(1)->state, "error");
    EXPECT_EQ(scan_row(1)->error, "photo_not_image_data");
    // The outer value tells whether the look-up worked, the inner one whether an error is recorded
    // for exactly this target.
    EXPECT_EQ(*auto_tag_scan_error(lib(), target(1)), "photo_not_image_data");
    // Another key, revision or file state finds nothing.
    EXPECT_FALSE(*auto_tag_scan_error(lib(), target(1, "other@1")));
    // The row is an error row at this point, so the stored identity is given whatever the state.
    // The time is 1000 seconds in nanoseconds plus 1.
    EXPECT_EQ(stored_scan_identity(lib(), 1)->value(), (FileState{100, 1000 * 1000000000LL + 1}));

    ASSERT_TRUE(save(1, {c("dog", 0.7f)}));
    // False means that nothing was recorded. The complete scan of the same file state stays, so a
    // late failure cannot undo a good result.
    EXPECT_FALSE(*record_auto_tag_scan_error(lib(), target(1), "late failure"));
    EXPECT_EQ(scan_row(1)->state, "complete");
    EXPECT_EQ(tags_of(1).size(), 1u);

    // A failure for a newer state of the file turns the row into an error row; tags stay.
    touch(1);
    EXPECT_TRUE(*record_auto_tag_scan_error(lib(), target(1), "again"));
    EXPECT_EQ(scan_row(1)->state, "error");
    // The old embedding belongs to the earlier contents of the file and goes with the change to an
    // error row.
    EXPECT_FALSE(scan_row(1)->embedding);
    EXPECT_EQ(tags_of(1).size(), 1u);
    touch(1);
    EXPECT_FALSE(*auto_tag_scan_error(lib(), ScanTarget{1, 101, 1000 * 1000000000LL + 1, testing::kModelKey, 6}));

    // A duplicate is never recorded; a bad revision is refused.
    EXPECT_FALSE(*record_auto_tag_scan_error(lib(), target(2), "x"));
    EXPECT_FALSE(scan_row(2));
    // Photo 2 is a duplicate and would give false by itself. Getting an error instead shows that
    // the input is checked before the photo is.
    auto bad = record_auto_tag_scan_error(lib(), target(2, testing::kModelKey, 5), "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), kInvalidInputText);
}

TEST_F(ResultStore, TheCurrentScanIsOnlyAnUnchangedCompleteScanOfAManagedNonDuplicate) {
    photo(1);
    photo(2);
    photo(3, kManaged, 0, /*nanoseconds=*/false);
    ASSERT_TRUE(save(1, {}));
    ASSERT_TRUE(save(2, {}));
    ASSERT_TRUE(save(3, {}));
    // The key holds everything a caller must compare to know that a scan is still valid: size,
    // time, model and revision.
    EXPECT_EQ(current_auto_tag_scan(lib(), 1)->value(), (ScanKey{100, 1000 * 1000000000LL + 1, testing::kModelKey, 6}));
    // Without stored nanoseconds the time is the whole seconds times 1000000000, with nothing
    // added.
    EXPECT_EQ(current_auto_tag_scan(lib(), 3)->value().mtime_ns, 1000 * 1000000000LL);  // seconds only
    exec("UPDATE media SET duplicate_of=1 WHERE id=2");
    EXPECT_FALSE(*current_auto_tag_scan(lib(), 2));
    touch(1);
    EXPECT_FALSE(*current_auto_tag_scan(lib(), 1));
    // Takes every folder out of management. Photo 3 is asked because 1 and 2 already fail for
    // other reasons.
    exec("UPDATE folder SET managed=0");
    EXPECT_FALSE(*current_auto_tag_scan(lib(), 3));
    EXPECT_FALSE(*current_auto_tag_scan(lib(), 404));
}

TEST(ModelKey, FormRules) {
    EXPECT_TRUE(is_valid_model_key(testing::kModelKey));
    EXPECT_TRUE(is_valid_model_key("モデル@1"));
    // The limit counts bytes, not characters: 200 pass and 201 fail. The Japanese key above takes
    // 11 bytes, three for each of its three kana and two for the rest.
    EXPECT_TRUE(is_valid_model_key(std::string(200, 'a')));
    // Besides length and outer spaces this covers control characters, namely newline, delete and
    // U+0080 written as two bytes, and the byte 0xFF, which cannot occur in UTF-8.
    for (std::string bad : {std::string(), std::string(201, 'a'), std::string(" a"), std::string("a "),
                            std::string("a\nb"), std::string("a\x7f"), std::string("\xff"), std::string("a\xc2\x80")})
        EXPECT_FALSE(is_valid_model_key(bad)) << bad;
}

}  // namespace
}  // namespace kestil::tags
