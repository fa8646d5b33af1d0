// The review job over real files: which files form groups, which keeper a group gets, what the
// counters say, and how the job ends (done, idle after a cancellation, error after a failure).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "common/i18n.h"
#include "tests/indexer/duplicates/review_fixture.h"

namespace kestil::duplicates {
namespace {

using testing::group_ids;
using testing::pattern;
using testing::ReviewFixture;
namespace fs = std::filesystem;

using Ids = std::vector<std::vector<std::int64_t>>;

// Shared end state of a review that ran to completion. The checked counter has to reach the total
// even when a file fails during its check, because such a file counts as both checked and skipped.
void expect_done(const ReviewFixture::Run& r) {
    EXPECT_EQ(r.fields.phase, ReviewPhase::done);
    EXPECT_FALSE(r.fields.busy);
    EXPECT_FALSE(r.fields.error);
    EXPECT_EQ(r.fields.counters.checked, r.fields.counters.total);
    EXPECT_EQ(r.fields.counters.group_count, r.fields.groups.size());
    // What lock() gives access to is the state's slot for the flag, so this asks that the slot is
    // empty once the job has ended.
    EXPECT_FALSE(*r.state->cancel.lock()) << "the job's cancel flag outlived it";
}

// Each case lists the expected order of the whole group, keeper first. Annotated items come before
// plain ones, and within each part the lower id comes first: with 20 tagged and 30 rated the order
// is 20, 30, 10.
TEST(DetectionJob, IdenticalFilesFormOneGroupWhoseKeeperIsAnnotatedElseTheLowestId) {
    struct Case {
        const char* name;
        std::function<void(testing::LibraryFixture&)> annotate;
        std::vector<std::int64_t> items;
    };
    const Case cases[] = {
        {"nothing annotated", [](testing::LibraryFixture&) {}, {10, 20, 30}},
        {"30 starred", [](testing::LibraryFixture& l) { l.exec("UPDATE media SET star=1 WHERE id=30"); }, {30, 10, 20}},
        {"20 tagged, 30 rated", [](testing::LibraryFixture& l) {
             l.add_tag(20, "x");
             l.exec("UPDATE media SET rating=2 WHERE id=30");
         }, {20, 30, 10}},
        {"30 with a face", [](testing::LibraryFixture& l) { l.add_face(30, std::nullopt, false); }, {30, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewFixture f;
        const auto a = f.folder("a"), b = f.folder("b");
        const std::string bytes = pattern(5000, 1);
        // Row 20 goes in before row 10, so a keeper picked by insertion order would fail the case
        // where nothing is annotated.
        f.file(20, b, "x.jpg", bytes);
        f.file(10, a, "x.jpg", bytes);
        f.file(30, a, "copy of x.jpg", bytes);
        f.file(40, a, "other.jpg", pattern(5000, 2));  // same size, other bytes
        f.file(50, b, "alone.jpg", pattern(77, 3));
        // The annotations are updates and links on existing media rows, so this has to follow the
        // f.file calls.
        c.annotate(f.lib());
        auto r = f.run();
        expect_done(r);
        // Ids{c.items} is a list holding one inner list, so this also demands that no second group
        // exists.
        EXPECT_EQ(group_ids(r.fields.groups), Ids{c.items});
        ASSERT_EQ(r.fields.groups.size(), 1u);
        EXPECT_EQ(r.fields.groups[0].keep_id, c.items[0]);
        // Rows 10, 20, 30 and 40 share 5000 bytes and are counted, though 40 ends up in no group.
        // Row 50 is alone with its 77 bytes and is left out of the total.
        EXPECT_EQ(r.fields.counters.total, 4u) << "the file of a unique size is never opened";
        EXPECT_EQ(r.fields.counters.skipped, 0u);
        const DuplicateItem& item = r.fields.groups[0].items[0];
        EXPECT_EQ(item.size, 5000);
        EXPECT_EQ(item.kind, 0);
        EXPECT_EQ(item.identity.size, 5000u);
        EXPECT_TRUE(item.identity.file_id && item.identity.mtime_ns);
        // The keeper is the annotated item in each case but the first. The name is turned into a
        // std::string so that the text is compared, not two pointers.
        EXPECT_EQ(item.has_annotations, std::string(c.name) != "nothing annotated");
    }
}

// The two rows have different kinds but equal bytes and still form one group, so the kind does not
// keep files apart. With nothing annotated, item 0 is row 1 and item 1 is row 2.
TEST(DetectionJob, ItemsCarryTheRowAndTheResolvedPath) {
    ReviewFixture f;
    const auto a = f.folder("a");
    f.file(1, a, "p.jpg", "same bytes");
    testing::MediaSpec video;
    video.kind = 1;
    f.file(2, a, "q.jpg", "same bytes", video);
    auto r = f.run();
    ASSERT_EQ(r.fields.groups.size(), 1u);
    const auto& items = r.fields.groups[0].items;
    EXPECT_EQ(items[0].folder, f.path("a"));
    EXPECT_EQ(items[0].filename, "p.jpg");
    EXPECT_EQ(items[0].path, f.path("a/p.jpg"));
    EXPECT_EQ(items[1].kind, 1);
}

// Two ways to have nothing to do: a library without rows, and one where no two files share a size.
TEST(DetectionJob, NothingToCompareEndsDoneWithNoGroups) {
    {
        ReviewFixture f;
        auto r = f.run();
        expect_done(r);
        // Comparing with a default ReviewCounters covers every counter at once, skipped included.
        EXPECT_EQ(r.fields.counters, ReviewCounters{});
    }
    {
        ReviewFixture f;
        const auto a = f.folder("a");
        f.file(1, a, "one.jpg", pattern(10, 1));
        // 11 bytes against 10: each size occurs once, so neither file enters the total.
        f.file(2, a, "two.jpg", pattern(11, 1));
        auto r = f.run();
        expect_done(r);
        EXPECT_EQ(r.fields.counters.total, 0u);
        EXPECT_TRUE(r.fields.groups.empty());
    }
}

// Equal size, head and tail: equal fingerprints, so only the byte comparison tells them apart.
TEST(DetectionJob, FilesThatDifferOnlyInTheMiddleAreNoGroup) {
    ReviewFixture f;
    const auto a = f.folder("a");
    std::string one = pattern(400000, 7), two = one;
    // Flipping one bit in the centre keeps the size at 400000 and leaves both ends alone.
    two[200000] ^= 1;
    f.file(1, a, "one.raw", one);
    f.file(2, a, "two.raw", two);
    // A third file equal to the first shows that a mismatch does not end the search: 2 is turned
    // down against 1, and 3 still joins 1.
    f.file(3, a, "three.raw", one);
    auto r = f.run();
    expect_done(r);
    EXPECT_EQ(group_ids(r.fields.groups), (Ids{{1, 3}}));
    // A file that was read and found different is a normal result, not a skipped one.
    EXPECT_EQ(r.fields.counters.skipped, 0u);
}

// Two rows that reach one file (a hard link, or a folder reached through a link) are one file:
// the later one is dropped without counting as skipped, and no group is made of the two.
TEST(DetectionJob, TwoRowsOfOnePhysicalFileAreNoGroup) {
    ReviewFixture f;
    const auto a = f.folder("a");
    f.file(1, a, "original.jpg", pattern(3000, 1));
    ASSERT_EQ(::link(f.path("a/original.jpg").c_str(), f.path("a/hardlink.jpg").c_str()), 0);
    // f.row stores a row for a name without writing a file, which is what a name that already
    // exists on disk needs here.
    f.row(2, a, "hardlink.jpg", 3000);
    fs::create_directory_symlink(f.path("a"), f.path("via"));
    // The link has to exist before this folder is used, so that row 3 reaches a/original.jpg by a
    // second route.
    const auto via = f.folder("via");
    f.row(3, via, "original.jpg", 3000);
    f.file(4, a, "unrelated.jpg", pattern(3000, 2));
    auto r = f.run();
    expect_done(r);
    EXPECT_TRUE(r.fields.groups.empty());
    // All four rows have 3000 bytes on disk and count towards the total. Rows 2 and 3 are
    // recognised later as further names of row 1, which is why the total is not 2.
    EXPECT_EQ(r.fields.counters.total, 4u);
    EXPECT_EQ(r.fields.counters.skipped, 0u);

    // A real copy joins the set of the first of them, and the other names stay out of it.
    f.file(5, a, "copy.jpg", pattern(3000, 1));
    // The same library is reviewed again with the new row. Of the names 1, 2 and 3 the group holds
    // just the lowest id, next to the real copy 5.
    r = f.run();
    expect_done(r);
    EXPECT_EQ(group_ids(r.fields.groups), (Ids{{1, 5}}));
}

// Rows whose file is not a plain regular file are left out before anything is opened; a FIFO
// stored as a row cannot hang the job.
TEST(DetectionJob, RowsThatAreNotRegularFilesAreSkipped) {
    ReviewFixture f;
    const auto a = f.folder("a");
    const std::string bytes = pattern(2000, 5);
    f.file(1, a, "real.jpg", bytes);
    fs::create_symlink(f.path("a/real.jpg"), f.path("a/link.jpg"));
    // The link leads to a regular file with the right bytes, yet the row is left out: the name
    // itself has to be the regular file.
    f.row(2, a, "link.jpg", 2000);
    ASSERT_EQ(::mkfifo(f.path("a/pipe.jpg").c_str(), 0600), 0);
    f.row(3, a, "pipe.jpg", 2000);
    fs::create_directory(f.path("a/dir.jpg"));
    f.row(4, a, "dir.jpg", 2000);
    f.row(5, a, "missing.jpg", 2000);
    // The names ".." and "" stand for a folder rather than a file in it, so they must be turned
    // down like the directory row.
    f.row(6, a, "..", 2000);
    f.row(7, a, "", 2000);
    f.file(8, a, "copy.jpg", bytes);
    auto r = f.run();
    expect_done(r);
    EXPECT_EQ(group_ids(r.fields.groups), (Ids{{1, 8}}));
    // Rows 2 to 7 are the six skipped ones. They are missing from the total, which counts just 1
    // and 8, so skipped can be larger than total.
    EXPECT_EQ(r.fields.counters.skipped, 6u);
    EXPECT_EQ(r.fields.counters.total, 2u);
}

// The change is made between the row pass and the reading of the files, when the total is already
// fixed at 3. The changed file must drop out without spoiling the group of the other two.
TEST(DetectionJob, FilesChangedAfterTheRowPassAreCheckedAndSkipped) {
    struct Case {
        const char* name;
        std::function<void(ReviewFixture&)> change;
    };
    const Case cases[] = {
        {"deleted", [](ReviewFixture& f) { fs::remove(f.path("a/two.jpg")); }},
        {"grown", [](ReviewFixture& f) { std::ofstream(f.path("a/two.jpg"), std::ios::app) << "more"; }},
        {"replaced by a FIFO", [](ReviewFixture& f) {
             // mkfifo fails on a name that exists, so the file has to go first.
             fs::remove(f.path("a/two.jpg"));
             // ASSERT_EQ returns from the function it stands in, so a failure here leaves the
             // lambda and not the test.
             ASSERT_EQ(::mkfifo(f.path("a/two.jpg").c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewFixture f;
        const auto a = f.folder("a");
        f.file(1, a, "one.jpg", pattern(900, 1));
        f.file(2, a, "two.jpg", pattern(900, 1));
        f.file(3, a, "three.jpg", pattern(900, 1));
        auto r = f.run(1, nullptr, [&] { c.change(f); });
        expect_done(r);
        // The changed file is counted as checked as well as skipped. Without that, checked would
        // stop at 2 of 3.
        EXPECT_EQ(r.fields.counters.checked, 3u);
        EXPECT_EQ(r.fields.counters.skipped, 1u);
        EXPECT_EQ(group_ids(r.fields.groups), (Ids{{1, 3}}));
    }
}

TEST(DetectionJob, FilesAreGroupedByTheirSizeOnDiskNotTheStoredOne) {
    ReviewFixture f;
    const auto a = f.folder("a");
    f.file(1, a, "one.jpg", pattern(600, 4));
    f.file(2, a, "two.jpg", pattern(600, 4));
    // The row now claims 123 bytes while the file has 600. Grouping by the stored size would put
    // the two files in different sets and find nothing.
    f.lib().exec("UPDATE media SET size=123 WHERE id=2");
    auto r = f.run();
    expect_done(r);
    ASSERT_EQ(group_ids(r.fields.groups), (Ids{{1, 2}}));
    EXPECT_EQ(r.fields.groups[0].items[1].size, 600);
}

TEST(DetectionJob, UnmanagedFoldersAreNotReviewed) {
    ReviewFixture f;
    // The false marks the second folder as unmanaged.
    const auto shown = f.folder("shown"), hidden = f.folder("hidden", false);
    f.file(1, shown, "a.jpg", "abc");
    f.file(2, hidden, "a.jpg", "abc");
    f.file(3, hidden, "b.jpg", "abc");
    auto r = f.run();
    expect_done(r);
    EXPECT_TRUE(r.fields.groups.empty());
    // Files 2 and 3 would pair with each other and with 1. With the hidden folder out, file 1 has
    // no partner of its size, so even the total stays 0.
    EXPECT_EQ(r.fields.counters.total, 0u);
}

// An accepted automatic tag counts as an annotation when its scan fits the file. Then row 2 is
// kept ahead of row 1; with a scan of another size the lowest id wins again.
TEST(DetectionJob, AnAcceptedAutoTagOfThisVersionAnnotates) {
    for (bool current : {true, false}) {
        SCOPED_TRACE(current ? "scan of this version" : "scan of another size");
        ReviewFixture f;
        const auto a = f.folder("a");
        f.file(1, a, "a.jpg", "same");
        f.file(2, a, "b.jpg", "same");
        struct stat st {};
        ASSERT_EQ(::stat(f.path("a/b.jpg").c_str(), &st), 0);
        // Seconds times 1000000000 plus the nanosecond part gives the time in the unit of the
        // mtime_ns column. Storing the real value makes the row agree with the disk, so the size
        // of the scan is what differs between the two passes.
        const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        f.lib().exec(std::string("UPDATE media SET mtime_ns=").append(std::to_string(ns)).append(" WHERE id=2"));
        f.lib().add_auto_tag_scan(2, !current);
        f.lib().add_auto_tag(2, "c1", 0.9, "accepted");
        auto r = f.run();
        expect_done(r);
        EXPECT_EQ(group_ids(r.fields.groups), current ? (Ids{{2, 1}}) : (Ids{{1, 2}}));
    }
}

TEST(DetectionJob, ACancelEndsIdleWithTheLastCounters) {
    ReviewFixture f;
    const auto a = f.folder("a");
    for (int i = 1; i <= 4; ++i) f.file(i, a, std::to_string(i).append(".jpg"), "same");
    auto cancel = std::make_shared<CancelFlag>(false);
    // The hook and the job share one flag. It is raised after the row pass, so the total of 4 is
    // already known and no file has been checked yet.
    auto r = f.run(1, nullptr, [&] { cancel->store(true); }, cancel);
    EXPECT_EQ(r.fields.phase, ReviewPhase::idle);
    EXPECT_FALSE(r.fields.busy);
    EXPECT_FALSE(r.fields.error);
    EXPECT_TRUE(r.fields.groups.empty());
    EXPECT_EQ(r.fields.counters.total, 4u);
    EXPECT_EQ(r.fields.counters.checked, 0u);
    // The flag itself was set to true, so a false here means that the state no longer holds it.
    EXPECT_FALSE(*r.state->cancel.lock());
}

// Every way the job can fail leaves the review in "error" with the translated text, never busy.
TEST(DetectionJob, FailuresEndInErrorAndNeverLeaveTheReviewBusy) {
    // The error text is compared in English below, so the locale has to be fixed first.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    struct Case {
        const char* name;
        std::function<void(ReviewFixture&)> arrange;
        std::function<void()> after_row_pass;
    };
    const Case cases[] = {
        {"library.db is a folder", [](ReviewFixture& f) {
             // A directory at the path of the database cannot be opened as one. This runs after
             // the rows were written, as the fixture needs the real database until then.
             fs::remove(f.lib().paths().library_db);
             fs::create_directory(f.lib().paths().library_db);
         }, {}},
        {"a kind out of range", [](ReviewFixture& f) { f.lib().exec("UPDATE media SET kind=4294967296 WHERE id=1"); }, {}},
        {"an exception inside the job", [](ReviewFixture&) {}, [] { throw std::runtime_error("boom"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewFixture f;
        const auto a = f.folder("a");
        f.file(1, a, "a.jpg", "same");
        f.file(2, a, "b.jpg", "same");
        c.arrange(f);
        auto r = f.run(1, nullptr, c.after_row_pass);
        EXPECT_EQ(r.fields.phase, ReviewPhase::error);
        EXPECT_FALSE(r.fields.busy);
        EXPECT_EQ(r.fields.error, std::optional<std::string>("Could not review duplicates."));
        EXPECT_TRUE(r.fields.groups.empty());
    }
    // The locale outlasts this test, so it is set to ja for the tests that run after it.
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

// With several workers the keys are taken in parallel; each key still takes its files in id
// order, so groups, keepers and counters are those of one worker.
TEST(DetectionJob, SeveralWorkersFindTheSameGroups) {
    ReviewFixture f;
    const auto a = f.folder("a"), b = f.folder("b/c");
    // A fixed seed gives the same library on each run, so a failure can be repeated.
    std::mt19937 rng(42);
    std::int64_t id = 0;
    for (int i = 0; i < 120; ++i) {
        // Sizes run from 100 to 139, so 120 different contents share 40 sizes and most sets hold
        // files that are not equal.
        const std::size_t size = 100 + rng() % 40;  // many equal sizes
        const std::string bytes = pattern(size, static_cast<unsigned>(i));
        ++id;
        f.file(id, i % 2 ? a : b, std::string("f").append(std::to_string(i)).append(".jpg"), bytes);
        // Zero to two copies with the same bytes. Their folder follows i % 3 and that of the first
        // file i % 2, so groups can span both folders.
        for (unsigned copies = rng() % 3; copies > 0; --copies) {
            ++id;
            f.file(id, i % 3 ? b : a, std::string("c").append(std::to_string(id)).append(".jpg"), bytes);
        }
        // id is now the last file of the set. If it has copies, the star moves the keeper from the
        // lowest id to the highest.
        if (rng() % 5 == 0) f.lib().exec(std::string("UPDATE media SET star=1 WHERE id=").append(std::to_string(id)));
    }
    auto one = f.run(1);
    auto four = f.run(4);
    expect_done(one);
    expect_done(four);
    // Two empty results would be equal too, so this makes sure there is enough to compare.
    EXPECT_GT(one.fields.groups.size(), 20u);
    EXPECT_EQ(four.fields.groups, one.fields.groups);
    EXPECT_EQ(four.fields.counters, one.fields.counters);
}

TEST(DetectionJob, ASecondReviewTakesUnchangedFingerprintsFromTheCache) {
    ReviewFixture f;
    const auto a = f.folder("a");
    // Odd ids get one content and even ids another, all of one size, which gives the groups 1, 3,
    // 5 and 2, 4.
    for (int i = 1; i <= 5; ++i) f.file(i, a, std::to_string(i).append(".raw"), pattern(200000, i % 2));
    auto cache = std::make_shared<testing::CountingCache>();
    auto first = f.run(1, cache);
    EXPECT_EQ(cache->misses, 5);
    EXPECT_EQ(cache->hits, 0);
    auto second = f.run(1, cache);
    // The counts run on over both reviews: misses staying at 5 means the second one computed no
    // fingerprint anew, and all 5 lookups were hits.
    EXPECT_EQ(cache->misses, 5);
    EXPECT_EQ(cache->hits, 5);
    EXPECT_EQ(second.fields.groups, first.fields.groups);
    EXPECT_EQ(group_ids(second.fields.groups), (Ids{{1, 3, 5}, {2, 4}}));
}

}  // namespace
}  // namespace kestil::duplicates
