// The listing read over several connections at once gives exactly what one
// connection gives, and never a mix of two states of the library.
#include <gtest/gtest.h>

#include <random>

#include "library/query/grid_items.h"
#include "library/query/grid_listing.h"
#include "tests/support/grid_listing_oracle.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::query;
namespace kt = kestil::testing;

namespace {

// Lists one sample library through list_grid on a single connection and through list_grid_items on
// a ListingSource, and requires equal rows, edits and groups. SetUp fills the library anew for
// each test, parallel_source builds a source set to split its scans, and expect_same compares the
// two results field by field. The source's after_ranges hook raises the split counter, which shows
// that ranges were really used; one test replaces the hook to commit in the middle of a listing.
// The last test leaves splitting out and watches the memo instead.
class ParallelListing : public ::testing::Test {
protected:
    void SetUp() override {
        kt::build_sample_library(lib);
        // Many rows over the folders (the unmanaged one too), with ids out of
        // insertion order and values that tie.
        std::mt19937 rng(3);
        lib.exec("BEGIN");
        for (int i = 0; i < 600; ++i) {
            kt::MediaSpec m;
            // 7919 % 600 is 119, which shares no factor with 600, so the ids are 10 to 609, each
            // once, in a scattered order: 10, 129, 248 and so on. The later tests count on ids 11
            // and 400 being among them.
            m.id = 10 + (i * 7919) % 600;
            m.folder_id = 1 + static_cast<std::int64_t>(rng() % 3);
            m.filename = (rng() % 2 ? "IMG_" : "img_") + std::to_string(rng() % 100) + "_" + std::to_string(m.id) +
                         (rng() % 4 ? ".jpg" : ".TIFF");
            m.kind = rng() % 5 == 0 ? 1 : 0;
            m.size = rng() % 20;
            m.rating = rng() % 3 == 0 ? static_cast<int>(rng() % 6) : 0;
            m.star = rng() % 5 == 0 ? 1 : 0;
            // Only 30 distinct times are spread over 600 rows, and about one row in six has none,
            // so the order depends heavily on how ties and missing times are settled. Both
            // listings must settle them alike.
            if (rng() % 6) m.taken_at = static_cast<std::int64_t>(rng() % 30) * 1000;
            if (rng() % 10 == 0) m.duplicate_of = 1;
            if (rng() % 15 == 0) m.edit = R"({"crop":[0,0,0.5,1]})";
            lib.add_media(m);
            if (rng() % 7 == 0) lib.add_tag(m.id, rng() % 2 ? "Family" : "work");
        }
        lib.exec("COMMIT");
    }

    // A source that splits every whole-table scan into four ranges.
    ListingSource parallel_source(db::Connection& conn) {
        // The source borrows conn, and its hook holds this, so both must outlive it. The path is
        // captured by value because lend is called after this function has returned.
        ListingSource s;
        s.conn = &conn;
        const std::string path = lib.paths().library_db;
        s.lend = [path] { return db::ReadPool::shared().acquire(path); };
        s.max_threads = 4;
        // The smallest range size lets a table of a few hundred rows be split.
        s.min_range = 1;
        s.after_ranges = [this] { ++split; };
        return s;
    }

    static std::vector<std::int64_t> ids(const ItemListing& l) {
        std::vector<std::int64_t> out;
        for (const auto& item : l.items) out.push_back(item.id);
        return out;
    }

    kt::LibraryFixture lib;
    ConceptIndex concepts = kt::sample_concepts();
    int split = 0;  // listings read in ranges
};

// An ASSERT here ends only this helper, not the test that called it. The sizes are asserted before
// the loops so that indexing one listing by the other's positions stays in bounds.
void expect_same(const GridListing& serial, const ItemListing& parallel, const std::string& what) {
    ASSERT_EQ(serial.rows.size(), parallel.items.size()) << what;
    for (std::size_t i = 0; i < serial.rows.size(); ++i) {
        const GridRow& a = serial.rows[i];
        const ListedItem& b = parallel.items[i];
        ASSERT_EQ(a.id, b.id) << what << " at " << i;
        EXPECT_EQ(a.folder_id, b.folder_id);
        EXPECT_EQ(a.rating, b.rating);
        EXPECT_EQ(a.rotate, b.rotate);
        // The parallel listing gives an edit as a pointer, null when the item has none. It is
        // turned into an optional so that a missing edit and an empty one stay different.
        const std::string* edit = parallel.edit_of(b);
        EXPECT_EQ(a.edit, edit ? std::optional<std::string>(*edit) : std::nullopt) << what << " id " << a.id;
        // The parallel group index is looked up in the serial groups, so this also fails when the
        // groups stand in another order.
        EXPECT_EQ(serial.groups[parallel.group_of[i]].id, a.folder_id) << what;
    }
    ASSERT_EQ(serial.groups.size(), parallel.groups.size()) << what;
    for (std::size_t g = 0; g < serial.groups.size(); ++g) {
        EXPECT_EQ(serial.groups[g].id, parallel.groups[g].id) << what;
        EXPECT_EQ(serial.groups[g].name, parallel.groups[g].name) << what;
        EXPECT_EQ(serial.groups[g].count, parallel.groups[g].count) << what;
        EXPECT_EQ(serial.groups[g].taken_at, parallel.groups[g].taken_at) << what;
    }
}

TEST_F(ParallelListing, RangesGiveWhatOneConnectionGives) {
    auto conn = db::open_read_only(lib.paths().library_db);
    ASSERT_TRUE(conn.ok());
    auto with = [](auto set) {
        ListingFilter f;
        set(f);
        return f;
    };
    const std::vector<std::pair<const char*, ListingFilter>> filters = {
        {"everything", {}},
        {"starred", with([](ListingFilter& f) { f.star = true; })},
        {"a word", with([](ListingFilter& f) { f.text = "IMG_4"; })},
        {"a tag", with([](ListingFilter& f) { f.text = "tag:family"; })},
        {"no tiff", with([](ListingFilter& f) { f.excluded_extensions = {"tiff"}; })},
        {"kept duplicate", with([](ListingFilter& f) { f.include_media_id = 6; })},
    };
    // Six filters, five sorts and two directions give 60 pairs of listings.
    for (const auto& [name, base] : filters) {
        for (auto sort : {MediaSort::TakenAt, MediaSort::Added, MediaSort::Filename, MediaSort::Size, MediaSort::Rating}) {
            for (bool reverse : {false, true}) {
                ListingFilter f = base;
                f.media_sort = sort;
                f.reverse_sort = reverse;
                const std::string what = std::string(name) + ", " + std::string(media_sort_name(sort)) +
                                         (reverse ? " reversed" : "");
                auto serial = list_grid(*conn, f, concepts);
                ASSERT_TRUE(serial.ok()) << what;
                auto parallel = list_grid_items(parallel_source(*conn), f, concepts);
                ASSERT_TRUE(parallel.ok()) << what << ": " << parallel.error().text;
                expect_same(*serial, *parallel, what);
            }
        }
    }
    // Without this the test would still pass if every listing had quietly been read on one
    // connection. It needs only one split over the whole run, not one for each filter.
    EXPECT_GT(split, 0);
}

TEST_F(ParallelListing, ACommitWhileTheRangesAreReadMakesThemReadAgain) {
    auto conn = db::open_read_only(lib.paths().library_db);
    ListingSource source = parallel_source(*conn);
    // A file moved to another folder comes back under a new id: ranges that saw
    // different states could list it twice (the old id in one, the new in another),
    // so the listing is read again, on one connection, in the newer state.
    source.after_ranges = [&] {
        // This hook replaces the counting one. It is written for a single call, since a second
        // would add id 5000 again. That id lies outside the 10 to 609 of SetUp, so it cannot clash
        // with them.
        lib.exec("DELETE FROM media WHERE id = 11");
        kt::MediaSpec m;
        m.id = 5000;
        m.folder_id = 2;
        m.filename = "moved.jpg";
        lib.add_media(m);
    };
    auto listed = list_grid_items(source, ListingFilter{}, concepts);
    ASSERT_TRUE(listed.ok());
    const auto got = ids(*listed);
    EXPECT_EQ(std::count(got.begin(), got.end(), 11), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), 5000), 1);
    // Read after the commit, so equality with it shows that the whole listing, not just the two
    // ids, comes from the newer state.
    auto after = list_grid(*conn, ListingFilter{}, concepts);
    ASSERT_TRUE(after.ok());
    expect_same(*after, *listed, "after the commit");
}

TEST_F(ParallelListing, ABadValueInAnyRangeFailsTheListing) {
    // 70000 is more than 16 bits can hold (65535 at most). One such row must fail the whole
    // listing rather than be dropped or wrapped.
    lib.exec("UPDATE media SET rotate = 70000 WHERE id = 400");
    auto conn = db::open_read_only(lib.paths().library_db);
    auto r = list_grid_items(parallel_source(*conn), ListingFilter{}, concepts);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find("conversion"), std::string::npos) << r.error().text;
}

TEST_F(ParallelListing, TheFolderTableIsReadAgainAfterACommit) {
    auto conn = db::open_read_only(lib.paths().library_db);
    db::ConnectionMemo memo;
    ListingSource source;
    source.conn = conn.operator->();
    // The same memo serves all three listings; a new one for each would have nothing to remember.
    source.memo = &memo;
    auto first = list_grid_items(source, ListingFilter{}, concepts);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(memo.cached);
    const auto remembered = memo.cached;
    auto again = list_grid_items(source, ListingFilter{}, concepts);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(memo.cached, remembered);  // nothing committed: the same table

    // The sort key '0' is there to bring folder 1 to the front, where groups[0] is checked below.
    lib.exec("UPDATE folder SET name = 'renamed', sort_key = '0' WHERE id = 1");
    lib.exec("UPDATE folder SET managed = 0 WHERE id = 2");
    auto changed = list_grid_items(source, ListingFilter{}, concepts);
    ASSERT_TRUE(changed.ok());
    EXPECT_NE(memo.cached, remembered);
    ASSERT_FALSE(changed->groups.empty());
    EXPECT_EQ(changed->groups[0].name, "renamed");
    for (const auto& g : changed->groups) EXPECT_NE(g.id, 2);
}

}  // namespace
