// Auto-tag sidecar snapshots: built from the tables, imported back with their rules, and carried
// through real folder sidecars into a fresh library by the scan's own sidecar sync.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "analysis/tags/auto_tag_review.h"
#include "analysis/tags/auto_tag_snapshot.h"
#include "analysis/tags/auto_tag_update_lock.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/stored_embeddings.h"
#include "common/i18n.h"
#include "tests/analysis/tags/tag_library.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/userdata/sidecar/files.h"

namespace kestil::tags {
namespace {

using sidecar::AutoTagSnapshot;
using sidecar::ReviewTag;
using testing::StoredTag;
using testing::TagLibrary;
using Tags = std::map<std::string, StoredTag>;
using RS = ReviewStatus;

class Snapshots : public TagLibrary, public ::testing::Test {
protected:
    // Size and mtime come from the photo's present media row, so the snapshot matches the file
    // state unless a test alters a field afterwards. The photo must already be indexed, because
    // target() expects to find its row.
    AutoTagSnapshot snapshot_for(std::int64_t id, std::int64_t rev, std::vector<ReviewTag> tags) {
        const auto t = target(id);
        return AutoTagSnapshot{t.size, t.mtime_ns, testing::kModelKey, rev, std::move(tags)};
    }
};

TEST_F(Snapshots, ASnapshotHoldsTheCurrentScanAndAllTagsByConceptId) {
    photo(1);
    ASSERT_TRUE(save(1, {{"night", 0.7f}, {"beach", 0.65f}}));
    // The save leaves both tags suggested, so the review is set by SQL to get one tag of each
    // status.
    exec("UPDATE auto_tag SET status='accepted' WHERE concept_id='night'");
    auto s = auto_tag_sidecar_snapshot(lib(), 1);
    ASSERT_TRUE(s.ok() && *s);
    // Photo 1 has size 100 and mtime 1000 s + 1 ns, and 6 is the revision target() fills in by
    // default. The tags come out by concept id, so beach stands before night although night was
    // saved first.
    EXPECT_EQ(**s, (AutoTagSnapshot{100, 1000 * 1000000000LL + 1, testing::kModelKey, 6,
                                    {{"beach", 0.65f, RS::Suggested}, {"night", 0.7f, RS::Accepted}}}));
    photo(2);
    // A scan that found no tags still leaves a scan row, and that row is enough for a snapshot.
    ASSERT_TRUE(save(2, {}));
    exec("UPDATE media SET duplicate_of=1 WHERE id=2");
    EXPECT_TRUE(*auto_tag_sidecar_snapshot(lib(), 2));  // duplicates have snapshots
    // The media row now says size 101 while the scan row still says 100, so the scan is no longer
    // current. The result is ok but empty, just as for the unknown id 404.
    touch(1);
    EXPECT_FALSE(*auto_tag_sidecar_snapshot(lib(), 1));
    EXPECT_FALSE(*auto_tag_sidecar_snapshot(lib(), 404));
}

TEST_F(Snapshots, ImportingRestoresTheReviewAndDropsOldSuggestions) {
    photo(1);
    ASSERT_TRUE(save(1, {{"dog", 0.7f}}));
    const std::vector<ReviewTag> review{{"beach", 0.65f, RS::Suggested}, {"dog", 0.7f, RS::Rejected}, {"night", 0.6f, RS::Accepted}};
    // The import replaces what the save left: dog goes from suggested to rejected, and beach and
    // night are added. At revision 6 the suggestion for beach is kept.
    ASSERT_TRUE(*import_auto_tags_from_sidecar(lib(), 1, snapshot_for(1, 6, review)));
    EXPECT_EQ(tags_of(1), (Tags{{"beach", {0.65f, "suggested"}}, {"dog", {0.7f, "rejected"}}, {"night", {0.6f, "accepted"}}}));
    // The same model and file state: the embedding stays.
    EXPECT_TRUE(*cached_image_embedding(lib(), 1, testing::kModelKey, 6));

    // The same tags at revision 5 lose beach, which was only a suggestion, while the reviewed dog
    // and night stay. The scan row takes over the snapshot's revision.
    ASSERT_TRUE(*import_auto_tags_from_sidecar(lib(), 1, snapshot_for(1, 5, review)));
    EXPECT_EQ(tags_of(1), (Tags{{"dog", {0.7f, "rejected"}}, {"night", {0.6f, "accepted"}}}));
    EXPECT_EQ(scan_row(1)->vocab_rev, 5);

    // An empty tag list is a full replacement too: it removes even reviewed tags, and the scan
    // still counts as complete.
    ASSERT_TRUE(*import_auto_tags_from_sidecar(lib(), 1, snapshot_for(1, 6, {})));
    EXPECT_TRUE(tags_of(1).empty());
    EXPECT_EQ(scan_row(1)->state, "complete");
}

TEST_F(Snapshots, AnotherModelOrAnErrorRowLosesTheEmbedding) {
    photo(1);
    photo(2);
    // save() stores the axis() embedding by default, so there is one to lose when the other
    // model's snapshot comes in.
    ASSERT_TRUE(save(1, {}));
    auto other = snapshot_for(1, 6, {});
    other.model_key = "other@2";
    ASSERT_TRUE(*import_auto_tags_from_sidecar(lib(), 1, other));
    EXPECT_FALSE(scan_row(1)->embedding);
    // Photo 2 starts from an error row. The import turns it into a complete scan and clears the
    // error, but has no embedding to put there.
    ASSERT_TRUE(*record_auto_tag_scan_error(lib(), target(2), "failed"));
    ASSERT_TRUE(*import_auto_tags_from_sidecar(lib(), 2, snapshot_for(2, 6, {{"dog", 0.7f, RS::Accepted}})));
    EXPECT_EQ(scan_row(2)->state, "complete");
    EXPECT_FALSE(scan_row(2)->error);
    EXPECT_FALSE(scan_row(2)->embedding);
}

TEST_F(Snapshots, ImportTakesOnlyTheSameFileStateInAManagedFolder) {
    photo(1);
    photo(2, kUnmanaged);
    photo(3);
    exec("UPDATE media SET duplicate_of=1 WHERE id=3");
    auto stale = snapshot_for(1, 6, {{"dog", 0.7f, RS::Accepted}});
    // One nanosecond of difference is enough for the import to be declined. Declining is an ok
    // result holding false, unlike the errors for malformed snapshots in the next test.
    stale.mtime_ns += 1;
    EXPECT_FALSE(*import_auto_tags_from_sidecar(lib(), 1, stale));
    // This snapshot matches its photo exactly, so only the unmanaged folder can be the reason for
    // false.
    EXPECT_FALSE(*import_auto_tags_from_sidecar(lib(), 2, snapshot_for(2, 6, {})));
    // target() needs a media row, so the snapshot is borrowed from photo 1 to ask for an id that
    // has none.
    EXPECT_FALSE(*import_auto_tags_from_sidecar(lib(), 404, snapshot_for(1, 6, {})));
    EXPECT_FALSE(scan_row(1));
    EXPECT_FALSE(scan_row(2));
    // Being a duplicate does not stop an import, in keeping with duplicates having snapshots of
    // their own.
    EXPECT_TRUE(*import_auto_tags_from_sidecar(lib(), 3, snapshot_for(3, 6, {{"dog", 0.7f, RS::Accepted}})));
}

TEST_F(Snapshots, BadSnapshotsAreRefusedWithoutWriting) {
    photo(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case breaks one rule and keeps the other fields valid, so a refusal can be traced to
    // that rule. Revisions 5 and 6 are accepted in the tests above, while 0 and 7 are refused
    // here.
    struct Case {
        std::string what;
        std::int64_t rev;
        std::string key;
        std::vector<ReviewTag> tags;
    } cases[] = {
        {"revision 0", 0, testing::kModelKey, {}},
        {"revision 7", 7, testing::kModelKey, {}},
        {"bad key", 6, " key", {}},
        {"unknown concept", 6, testing::kModelKey, {{"gone-concept", 0.5f, RS::Accepted}}},
        {"repeated concept", 6, testing::kModelKey, {{"dog", 0.5f, RS::Accepted}, {"dog", 0.4f, RS::Rejected}}},
        {"NaN score", 6, testing::kModelKey, {{"dog", nan, RS::Accepted}}},
        {"score above 1", 6, testing::kModelKey, {{"dog", 1.5f, RS::Accepted}}},
    };
    for (const auto& c : cases) {
        // The file state is current in every case, otherwise the import could answer false for
        // that reason and never show the error.
        auto s = snapshot_for(1, c.rev, c.tags);
        s.model_key = c.key;
        auto r = import_auto_tags_from_sidecar(lib(), 1, s);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().display(), kInvalidInputText) << c.what;
        // The missing scan row shows that nothing was written before the refusal, even for the
        // repeated concept, whose first dog entry is valid by itself.
        EXPECT_FALSE(scan_row(1)) << c.what;
    }
}

// Only the auto-tag import; faces are not part of these tests.
struct AutoTagImports : indexer::SidecarSideImports {
    // The scan gets a pointer to the lock that auto_tag_update_lock() returns by reference, not a
    // lock of its own.
    PoisonLock* auto_tag_save_lock() override { return &auto_tag_update_lock(); }
    // Succeeds with an empty list, so faces never add a failure to a scan in these tests.
    Result<std::vector<std::string>> import_faces(db::Connection&, const indexer::FaceImport&) override {
        return std::vector<std::string>{};
    }
    // Forwards to the real import function, so the scans below exercise the store's own rules and
    // error texts.
    Status import_auto_tags(db::Connection& library, const indexer::AutoTagImport& entry) override {
        return import_sidecar_auto_tags(library, entry);
    }
    std::optional<std::string> refuse_edit(std::string_view) override { return std::nullopt; }
};

TEST(AutoTagSidecarRoundTrip, AFreshLibraryGetsTheTagsAndTheirReviewBack) {
    testing::ScanFixture original;
    original.write_photo("a.jpg");
    original.write_photo("trip/b.jpg", "2021:05:08 07:08:09");
    original.scan_ok();
    const auto a = original.media_id("a.jpg");
    const auto b = original.media_id("trip/b.jpg");
    {
        // This connection lives only in the inner block, so it is closed before the review calls
        // work on the library through its paths.
        auto conn = original.open();
        // Reads size and mtime as the scan indexed them, because results are saved for a
        // particular file state. The whole-second mtime times 1000000000 stands in where no
        // nanoseconds are stored.
        const auto key_of = [&](std::int64_t id) {
            auto st = conn.prepare("SELECT size, COALESCE(mtime_ns, mtime*1000000000) FROM media WHERE id=?1");
            st->bind(1, id);
            EXPECT_EQ(*st->step(), db::Step::Row);
            return ScanTarget{id, st->column_int(0), st->column_int(1), testing::kModelKey, 6};
        };
        const auto e = testing::embedding(1);
        std::vector<ConceptCandidate> ca{{"dog", 0.71f}, {"beach", 0.7f}}, cb{{"night", 0.9f}};
        ASSERT_TRUE(*save_auto_tag_results(conn, key_of(a), std::span<const float>(e), ca));
        ASSERT_TRUE(*save_auto_tag_results(conn, key_of(b), std::span<const float>(e), cb));
    }
    // The review writes the sidecars, as the commands do.
    ASSERT_TRUE(write_auto_tag_statuses(original.paths(), {a}, SingleTagReview{"dog", RS::Rejected}, false).ok());
    ASSERT_TRUE(write_auto_tag_statuses(original.paths(), {a, b}, std::nullopt, true).ok());
    const std::string text = testing::read_text(testing::sidecar_of(original.root()));
    EXPECT_NE(text.find(R"("auto_tags")"), std::string::npos) << text;

    // Rows are named by file name and not by media id, since the two libraries number their photos
    // independently. The fixed order by file name and concept id lets the two vectors be compared
    // directly.
    auto dump = [](testing::ScanFixture& lib) {
        auto conn = lib.open();
        std::vector<std::tuple<std::string, std::string, double, std::string, std::int64_t>> rows;
        auto st = conn.prepare(
            "SELECT m.filename, a.concept_id, a.score, a.status, s.vocab_rev FROM auto_tag a JOIN media m ON "
            "m.id=a.media_id JOIN auto_tag_scan s ON s.media_id=a.media_id ORDER BY 1, 2");
        while (*st->step() == db::Step::Row)
            rows.emplace_back(st->column_text(0), st->column_text(1), st->column_double(2), st->column_text(3),
                              st->column_int(4));
        return rows;
    };
    const auto before = dump(original);
    // Three rows are expected: beach and dog for a.jpg, night for b.jpg. Without this check two
    // empty dumps would also compare equal.
    ASSERT_EQ(before.size(), 3u);

    testing::ScanFixture fresh;
    // The second library scans the very same folder, so the files still have the size and mtime
    // that the snapshots demand. Copied files could have a new mtime and be declined.
    fresh.inputs().directory = original.root();
    fresh.inputs().roots = {roots::RootSetting{original.root(), roots::RootPolicy::Always}};
    // The hook has to be in place before the scan, because the scan is what imports the sidecars.
    fresh.hooks().sidecar_imports = std::make_shared<AutoTagImports>();
    fresh.scan_ok();
    EXPECT_EQ(dump(fresh), before);
    // The snapshot carries no embedding, and the restored scans are current for the scan's choice.
    auto conn = fresh.open();
    // The id is looked up again, as the fresh library may have given a.jpg another one than the
    // original did.
    const auto fa = fresh.count("SELECT id FROM media WHERE filename='a.jpg'");
    // No revision is asked for, so a differing revision cannot be what makes this look-up come
    // back empty.
    EXPECT_FALSE(*cached_image_embedding(conn, fa, testing::kModelKey, std::nullopt));
    auto current = current_auto_tag_scan(conn, fa);
    ASSERT_TRUE(current.ok() && *current);
    EXPECT_EQ((*current)->model_key, testing::kModelKey);
}

// A sidecar entry that cannot be imported (a concept the catalogue lacks) is named with its
// file and cause; the folder's other entries still go in, and its sidecar time is stored only
// once every entry went in, so the mended sidecar is imported at the next scan.
TEST(AutoTagSidecarImport, ABadEntryIsNamedAndKeepsNeitherTheOthersNorTheNextScanOut) {
    testing::ScanFixture fixture;
    fixture.write_photo("a.jpg");
    fixture.write_photo("b.jpg");
    fixture.hooks().sidecar_imports = std::make_shared<AutoTagImports>();
    // Builds the entry from the file's real size and mtime, since any other state would be
    // declined and not reported as a failure. Seconds and nanoseconds are joined into one number:
    // 1000 s and 1 ns give 1000000000001.
    const auto snapshot_json = [&](const std::string& name, const std::string& concept_id) {
        struct stat st {};
        EXPECT_EQ(::stat((fixture.root() + "/" + name).c_str(), &st), 0);
        return R"({"size":)" + std::to_string(st.st_size) + R"(,"mtime_ns":)" +
               std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + R"(,"model_key":")" +
               testing::kModelKey + R"(","vocab_rev":6,"tags":[{"concept_id":")" + concept_id +
               R"(","score":0.5,"status":"accepted"}]})";
    };
    // Only the concept of b.jpg varies. The entry of a.jpg stays valid, which lets the test see
    // whether it goes in beside a bad one.
    const auto write_sidecar = [&](const std::string& concept_of_b) {
        testing::write_text(testing::sidecar_of(fixture.root()),
                            R"({"version":1,"files":{"a.jpg":{"auto_tags":)" + snapshot_json("a.jpg", "dog") +
                                R"(},"b.jpg":{"auto_tags":)" + snapshot_json("b.jpg", concept_of_b) + "}}}");
    };
    write_sidecar("no-such-concept");

    // The failure text is made during the scan in the locale set at that time, so English must be
    // chosen first. The switch to ja comes before the checks, because a failing ASSERT would leave
    // the test early.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    const indexer::Stats stats = fixture.scan_ok();
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    ASSERT_EQ(stats.folder_failures.size(), 1u);
    EXPECT_EQ(stats.folder_failures[0].folder, fixture.root());
    EXPECT_EQ(stats.folder_failures[0].error,
              "The automatic tags of \"b.jpg\" could not be imported: tag no-such-concept is not in the tag catalogue");
    // Counts accepted tags in the whole library. Each entry brings one, so the count is 1 while
    // b.jpg fails and 2 once both are in.
    const auto tagged = [&] { return fixture.count("SELECT COUNT(*) FROM auto_tag WHERE status='accepted'"); };
    EXPECT_EQ(tagged(), 1);  // a.jpg's entry went in
    EXPECT_EQ(fixture.count("SELECT COUNT(*) FROM folder WHERE sidecar_mtime IS NOT NULL"), 0);

    // The mended sidecar (same time stamp or not) is imported whole at the next scan.
    write_sidecar("beach");
    const indexer::Stats again = fixture.scan_ok();
    EXPECT_TRUE(again.folder_failures.empty());
    EXPECT_EQ(tagged(), 2);
    EXPECT_EQ(fixture.count("SELECT COUNT(*) FROM folder WHERE sidecar_mtime IS NOT NULL"), 1);
}

}  // namespace
}  // namespace kestil::tags
