/*
 * Runs the grid listing and the month timeline against a small SQLite library and compares ids,
 * order, groups and columns with lists written out by hand. The fixture fills the library before
 * each test; a test may then change rows through lib, and the queries read them back over a
 * read-only connection. Text searches also need the concept index, which the fixture holds beside
 * the library. The last test uses a larger generated library instead, where the listing must agree
 * with a plain SQL query that sorts the same rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "library/query/filter_sql.h"
#include "library/query/grid_listing.h"
#include "tests/support/grid_listing_oracle.h"
#include "library/query/timeline.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::query;
namespace kt = kestil::testing;
using kt::LibraryFixture;
using kt::wall_ms;

namespace {

// GoogleTest builds a new fixture object for each test, so rows changed through lib or a replaced
// index don't reach the next one.
class Listing : public ::testing::Test {
protected:
    void SetUp() override { kt::build_sample_library(lib); }

    std::vector<std::int64_t> ids(const ListingFilter& f) {
        // Opened on each call, so the listing sees what a test has just written through lib.
        auto conn = db::open_read_only(lib.paths().library_db);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value.
        EXPECT_TRUE(conn.ok());
        auto r = list_grid(*conn, f, concepts);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        // Stays empty when the listing fails. The EXPECT above has then already failed the test,
        // so a case that expects no rows can't pass by accident.
        std::vector<std::int64_t> out;
        if (r.ok())
            for (const auto& row : r->rows) out.push_back(row.id);
        return out;
    }

    LibraryFixture lib;
    ConceptIndex concepts = kt::sample_concepts();
};

using Ids = std::vector<std::int64_t>;

TEST_F(Listing, EachFilterFieldSelectsItsRows) {
    struct Case {
        const char* name;
        ListingFilter filter;
        Ids expected;
    };
    // Starts from a default filter and lets the setter change it, so each case shows only the
    // fields it is about.
    auto with = [](auto set) {
        ListingFilter f;
        set(f);
        return f;
    };
    // Fields are joined with AND, so video together with photos only lists nothing.
    // include_media_id brings back the hidden duplicate 6 but not the unmanaged item 8, and the
    // other filters still apply to it. Excluding jpg, tiff and mov removes just 4 and 9, as jpg
    // adds no clause. A quoted phrase has to occur as it stands: "dog 50" finds item 5, "dog off"
    // finds nothing.
    const std::vector<Case> cases = {
        {"nothing set", {}, {4, 5, 7, 2, 9, 1, 3}},
        {"star", with([](ListingFilter& f) { f.star = true; }), {5, 1}},
        {"video", with([](ListingFilter& f) { f.video = true; }), {9, 3}},
        {"photos only", with([](ListingFilter& f) { f.photos_only = true; }), {4, 5, 7, 2, 1}},
        {"video and photos", with([](ListingFilter& f) { f.video = f.photos_only = true; }), {}},
        {"geo", with([](ListingFilter& f) { f.geo = true; }), {1}},
        {"person", with([](ListingFilter& f) { f.person_id = 10; }), {2}},
        {"person on an old face scan", with([](ListingFilter& f) { f.person_id = 11; }), {}},
        {"has faces", with([](ListingFilter& f) { f.has_faces = true; }), {2}},
        {"date range", with([](ListingFilter& f) {
             f.from = wall_ms(2024, 1, 1, 0, 0);
             f.to = wall_ms(2024, 2, 1, 0, 0);
         }),
         {9, 1, 3}},
        {"from equals to", with([](ListingFilter& f) { f.from = f.to = wall_ms(2024, 1, 5); }), {}},
        {"excluded extensions", with([](ListingFilter& f) { f.excluded_extensions = {"jpg", "tiff", "mov"}; }),
         {5, 7, 2, 1, 3}},
        {"include a hidden duplicate", with([](ListingFilter& f) { f.include_media_id = 6; }),
         {4, 5, 6, 7, 2, 9, 1, 3}},
        {"include an unmanaged item", with([](ListingFilter& f) { f.include_media_id = 8; }), {4, 5, 7, 2, 9, 1, 3}},
        {"include id 0", with([](ListingFilter& f) { f.include_media_id = 0; }), {4, 5, 7, 2, 9, 1, 3}},
        {"include keeps other filters", with([](ListingFilter& f) {
             f.include_media_id = 6;
             f.star = true;
         }),
         {5, 1}},
        {"word in camera", with([](ListingFilter& f) { f.text = "canon"; }), {1}},
        {"word in folder name", with([](ListingFilter& f) { f.text = "b"; }),
         {4, 5, 7, 2, 9}},  // folder "b", beach, b_video
        {"literal percent", with([](ListingFilter& f) { f.text = "%"; }), {5}},
        {"literal underscore", with([](ListingFilter& f) { f.text = "_"; }), {5, 9, 1}},
        {"literal wildcards", with([](ListingFilter& f) { f.text = "50%_off!"; }), {5}},
        {"word in tag or accepted concept", with([](ListingFilter& f) { f.text = "sea"; }), {2, 1}},
        {"two words", with([](ListingFilter& f) { f.text = "sea canon"; }), {1}},
        {"word inside a tag name, letter case aside", with([](ListingFilter& f) { f.text = "YORK"; }), {5}},
        {"tag by name or concept label", with([](ListingFilter& f) { f.text = "tag:SEA"; }), {2, 1}},
        {"quoted tag", with([](ListingFilter& f) { f.text = "tag:\"NEW YORK\""; }), {5}},
        {"quoted phrase", with([](ListingFilter& f) { f.text = "\"dog 50\""; }), {5}},
        {"quoted phrase that is not in the name", with([](ListingFilter& f) { f.text = "\"dog off\""; }), {}},
        {"excluded quoted tag", with([](ListingFilter& f) { f.text = "-tag:\"new york\""; }), {4, 7, 2, 9, 1, 3}},
        {"suggested concept counts", with([](ListingFilter& f) { f.text = "doggy"; }), {5}},
        {"suggested concept off", with([](ListingFilter& f) {
             f.text = "doggy";
             f.search_tag_suggestions = false;
         }),
         {}},
        {"tag prefix alone is a word", with([](ListingFilter& f) { f.text = "tag:"; }), {}},
        {"no match", with([](ListingFilter& f) { f.text = "zzz"; }), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.filter), c.expected) << c.name;
}

// The most words a search may have still make a statement SQLite runs, in the grid and the timeline.
TEST_F(Listing, TheLongestSearchRuns) {
    ListingFilter f;
    // Alternates a plain word with a quoted one up to the limit. Item 5 matches both, so one row
    // must come through all of the clauses.
    for (std::size_t i = 0; i < kMaxSearchTokens; ++i) f.text += i % 2 ? "dog " : "\"50%\" ";
    EXPECT_EQ(ids(f), (Ids{5}));
    auto conn = db::open_read_only(lib.paths().library_db);
    auto months = timeline_counts(*conn, f, concepts);
    ASSERT_TRUE(months.ok()) << months.error().text;
    // Year, month, photos, videos: item 5 is one photo from February 2024.
    EXPECT_EQ(*months, (std::vector<TimelineMonth>{{2024, 2, 1, 0}}));
}

// Short words are in the labels of thousands of concepts: a search made of them runs like any
// other and lists what every one of its words lists, in the grid and the timeline.
TEST_F(Listing, WordsManyConceptsContainSearchLikeAnyOther) {
    // Static, so it is built once and outlives the index made from it below.
    static const tags::ConceptCatalogue catalogue = [] {
        tags::ConceptCatalogue c = kt::sample_concepts_catalogue();
        for (int i = 0; i < 9000; ++i)
            c.concepts.push_back(kt::make_concept("z" + std::to_string(i), "", "abcde iou " + std::to_string(i)));
        return c;
    }();
    // Replaces the fixture's index, which ids() and timeline_counts use from here on.
    concepts = ConceptIndex(catalogue);
    // Turns each token back into a search of its own, giving a tag its prefix again. This is
    // enough for plain words and one-word tags, which are all that the searches below contain.
    auto words_of = [](const std::string& text) {
        std::vector<std::string> words;
        for (const auto& t : tokenize_search_text(text))
            words.push_back(t.kind == SearchToken::Kind::IncludeTag ? "tag:" + t.value : t.value);
        return words;
    };
    auto search = [&](const std::string& text) {
        ListingFilter f;
        f.text = text;
        return ids(f);
    };
    // Each single letter used here occurs in "abcde iou", so each of these words matches all 9000
    // added concepts. "sea" doesn't occur in that label.
    for (const std::string text : {"a a a a", "a e i o u b c d", "sea a", "e tag:sea"}) {
        SCOPED_TRACE(text);
        // What each word lists alone, kept where every word lists it.
        Ids expected = search("");
        for (const auto& word : words_of(text)) {
            const Ids alone = search(word);
            // Begins with the whole listing and removes what the word alone doesn't list, which
            // leaves the intersection over all words. erase_if keeps the order of the rest, so the
            // result can be compared with the listing directly.
            std::erase_if(expected, [&](std::int64_t id) { return std::find(alone.begin(), alone.end(), id) == alone.end(); });
        }
        EXPECT_EQ(search(text), expected);
        ListingFilter f;
        f.text = text;
        auto conn = db::open_read_only(lib.paths().library_db);
        auto months = timeline_counts(*conn, f, concepts);
        EXPECT_TRUE(months.ok()) << months.error().text;
    }
    // The added labels don't contain "sea", so the answer is the same as with the small catalogue.
    EXPECT_EQ(search("sea"), (Ids{2, 1})) << "a concept among thousands still finds its auto tag";
}

// Reversing isn't the same as reading the list backwards, because ties keep ascending ids. By
// size, 1 comes before 7 in both directions; by rating, 2, 3, 4, 7 and 9 keep their order. By
// capture time the folders also keep their places: 4, 5, 7 turn round in front, then 2, 9, 1, 3
// behind them.
TEST_F(Listing, EverySortAndItsReverse) {
    struct Case {
        MediaSort sort;
        bool reverse;
        Ids expected;
    };
    const std::vector<Case> cases = {
        {MediaSort::TakenAt, false, {4, 5, 7, 2, 9, 1, 3}},
        {MediaSort::TakenAt, true, {7, 5, 4, 3, 1, 9, 2}},
        {MediaSort::Added, false, {9, 7, 5, 4, 3, 2, 1}},
        {MediaSort::Added, true, {1, 2, 3, 4, 5, 7, 9}},
        {MediaSort::Filename, false, {9, 2, 4, 3, 5, 7, 1}},
        {MediaSort::Filename, true, {1, 7, 5, 3, 4, 2, 9}},
        {MediaSort::Size, false, {5, 1, 7, 4, 2, 9, 3}},
        {MediaSort::Size, true, {3, 9, 2, 4, 1, 7, 5}},
        {MediaSort::Rating, false, {5, 1, 2, 3, 4, 7, 9}},
        {MediaSort::Rating, true, {2, 3, 4, 7, 9, 1, 5}},
    };
    for (const auto& c : cases) {
        ListingFilter f;
        f.media_sort = c.sort;
        f.reverse_sort = c.reverse;
        EXPECT_EQ(ids(f), c.expected) << media_sort_name(c.sort) << (c.reverse ? " reversed" : "");
    }
}

TEST_F(Listing, StarredUnratedItemRanksAsRatingOne) {
    lib.exec("UPDATE media SET rating = 0, star = 1 WHERE id = 2");
    ListingFilter f;
    f.media_sort = MediaSort::Rating;
    EXPECT_EQ(ids(f), (Ids{5, 1, 2, 3, 4, 7, 9}));
    lib.exec("UPDATE media SET rating = 2 WHERE id = 4");
    // At rating 2, item 4 passes 2 and 3 but stays behind 1, which has rating 3.
    EXPECT_EQ(ids(f), (Ids{5, 1, 4, 2, 3, 7, 9}));
}

TEST_F(Listing, GroupsFollowFirstAppearanceWithWholeFolderCaptureTime) {
    auto conn = db::open_read_only(lib.paths().library_db);
    ListingFilter f;
    f.star = true;
    auto r = list_grid(*conn, f, concepts);
    ASSERT_TRUE(r.ok());
    // The starred rows come as 5 and then 1, so the folder of 5 leads although its id is higher.
    ASSERT_EQ(r->groups.size(), 2u);
    EXPECT_EQ(r->groups[0].id, 2);
    EXPECT_EQ(r->groups[0].name, "b");
    // Counts the listed rows only; without the star filter this folder has three.
    EXPECT_EQ(r->groups[0].count, 1u);
    EXPECT_EQ(r->groups[0].taken_at, wall_ms(2024, 2, 1));
    EXPECT_EQ(r->groups[1].id, 1);
    // The earliest capture of folder a belongs to an item the filter leaves out.
    EXPECT_EQ(r->groups[1].taken_at, wall_ms(2023, 12, 31, 23, 30));

    // Clears the star as well, so all seven visible items are listed again.
    f = {};
    f.media_sort = MediaSort::Filename;
    r = list_grid(*conn, f, concepts);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->groups.size(), 2u);
    // By filename the rows run 9, 2, 4, 3, 5, 7, 1, and 9 lies in folder a.
    EXPECT_EQ(r->groups[0].id, 1);
    // The rows of a folder need not be adjacent: 9, 2, 3 and 1 are counted together although 4, 5
    // and 7 fall between them.
    EXPECT_EQ(r->groups[0].count, 4u);
    EXPECT_EQ(r->groups[1].count, 3u);
}

TEST_F(Listing, RowsCarryTheirColumns) {
    lib.exec("UPDATE media SET rating = 0, star = 1, rotate = 270, edit = '{}' WHERE id = 2");
    auto conn = db::open_read_only(lib.paths().library_db);
    auto r = list_grid(*conn, ListingFilter{}, concepts);
    ASSERT_TRUE(r.ok());
    // These point into r->rows and are good only while r is left unchanged.
    const GridRow* one = nullptr;
    const GridRow* two = nullptr;
    for (const auto& row : r->rows) {
        if (row.id == 1) one = &row;
        if (row.id == 2) two = &row;
    }
    // Fatal, because the checks below dereference both pointers.
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->color, 0x123456u);
    EXPECT_EQ(one->rating, 3);
    EXPECT_EQ(two->color, 0x808080u);
    EXPECT_TRUE(two->star);
    // The star may count when sorting by rating, but the row still carries the stored 0.
    EXPECT_EQ(two->rating, 0);
    EXPECT_EQ(two->rotate, 270);
    EXPECT_EQ(two->edit, std::optional<std::string>("{}"));
}

TEST_F(Listing, OutOfRangeColumnsFailTheWholeListing) {
    // A number too large, a negative one and a text in a number column. Each must fail the listing
    // as a whole rather than be clamped or have its row skipped.
    for (const char* bad : {"UPDATE media SET rotate = 70000 WHERE id = 1", "UPDATE media SET width = -1 WHERE id = 1",
                            "UPDATE media SET width = 'wide' WHERE id = 1"}) {
        // A new library for each statement, so that each failure has a single cause.
        LibraryFixture fresh;
        kt::build_sample_library(fresh);
        fresh.exec(bad);
        auto conn = db::open_read_only(fresh.paths().library_db);
        auto r = list_grid(*conn, ListingFilter{}, concepts);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().text.find("conversion"), std::string::npos) << r.error().text;
    }
}

TEST_F(Listing, TimelineCountsMonthsNewestFirstWithoutTheDateRange) {
    auto conn = db::open_read_only(lib.paths().library_db);
    // Newest month first, with photos before videos in each entry. The months add up to six items
    // while the grid lists seven, so one visible item belongs to no month.
    const std::vector<TimelineMonth> all = {{2024, 2, 2, 0}, {2024, 1, 1, 2}, {2023, 12, 1, 0}};
    auto r = timeline_counts(*conn, ListingFilter{}, concepts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, all);

    ListingFilter dated;
    dated.from = wall_ms(2024, 1, 1, 0, 0);
    dated.to = wall_ms(2024, 2, 1, 0, 0);
    // The range covers January 2024 only, yet the other months remain: from and to don't narrow
    // the timeline.
    EXPECT_EQ(*timeline_counts(*conn, dated, concepts), all);

    ListingFilter videos;
    videos.video = true;
    // Filters other than the dates do apply. Items 3 and 9 are both from January, which leaves no
    // photos and two videos.
    EXPECT_EQ(*timeline_counts(*conn, videos, concepts), (std::vector<TimelineMonth>{{2024, 1, 0, 2}}));

    ListingFilter nothing;
    nothing.text = "zzz";
    EXPECT_TRUE(timeline_counts(*conn, nothing, concepts)->empty());
}

TEST_F(Listing, TimelineCountsOnlyTheVideosTheGridLists) {
    auto conn = db::open_read_only(lib.paths().library_db);
    std::vector<std::int64_t> asked;
    // Stands in for the caller's answer to which videos the grid shows. It keeps the ids it was
    // asked about, so the question can be checked as well as the result.
    const ListedVideos only_9 = [&](const std::vector<std::int64_t>& ids) -> QueryResult<std::unordered_set<std::int64_t>> {
        asked = ids;
        return std::unordered_set<std::int64_t>{9};
    };
    // January falls from two videos to one, as 3 is missing from the answer; the photo counts stay
    // as they were.
    EXPECT_EQ(*timeline_counts(*conn, ListingFilter{}, concepts, only_9),
              (std::vector<TimelineMonth>{{2024, 2, 2, 0}, {2024, 1, 1, 1}, {2023, 12, 1, 0}}));
    // Only the videos are asked about, not the photos. Compared as sets, because their order isn't
    // part of the rule.
    EXPECT_EQ(std::set<std::int64_t>(asked.begin(), asked.end()), (std::set<std::int64_t>{3, 9}));

    // A month whose videos are all left out is not listed; a failed answer fails the timeline.
    ListingFilter videos;
    videos.video = true;
    const ListedVideos none = [](const std::vector<std::int64_t>&) -> QueryResult<std::unordered_set<std::int64_t>> {
        return std::unordered_set<std::int64_t>{};
    };
    EXPECT_TRUE(timeline_counts(*conn, videos, concepts, none)->empty());
    const ListedVideos broken = [](const std::vector<std::int64_t>&) -> QueryResult<std::unordered_set<std::int64_t>> {
        return err(QueryError::database("no cache"));
    };
    auto r = timeline_counts(*conn, videos, concepts, broken);
    ASSERT_FALSE(r.ok());
    // The callback's own error text comes through unchanged.
    EXPECT_EQ(r.error().text, "no cache");
}

TEST_F(Listing, TimelineSkipsCaptureTimesOutsideTheCalendar) {
    kt::MediaSpec far;
    far.id = 20;
    far.folder_id = 1;
    far.filename = "far.jpg";
    // Fits in 64 bits, but as milliseconds it lies many millions of years ahead.
    far.taken_at = 900000000000000000LL;  // far beyond the year 9999
    lib.add_media(far);
    auto conn = db::open_read_only(lib.paths().library_db);
    auto r = timeline_counts(*conn, ListingFilter{}, concepts);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // The same three months as without the item: it is left out and doesn't fail the timeline.
    EXPECT_EQ(r->size(), 3u);
}

}  // namespace

namespace {

// The in-memory order must be exactly SQLite's ORDER BY, ties, NULLs and case included.
TEST(ListingOrder, MatchesTheSqlOrderOfEverySort) {
    LibraryFixture lib;
    lib.add_root("/r");
    // Holds an exact tie, a pair that differs only in case, and a key with a trailing space.
    const char* sort_keys[] = {"b", "a", "a", "B", "a "};
    for (int f = 1; f <= 5; ++f) lib.add_folder(f, "/r/" + std::to_string(f), "f", sort_keys[f - 1]);
    const char* names[] = {"a.jpg", "A.jpg", "b.JPG", "B.jpg", "_x.jpg", "Z.jpg", "é.jpg", "É.jpg", "a", "a.jpg "};
    unsigned seed = 7;
    // A linear congruential generator with a fixed seed, so the rows are the same on each run. The
    // result comes from the higher bits, as the lowest bits of such a generator repeat after few
    // steps. One more call to next() changes all the rows after it.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::set<std::pair<std::int64_t, std::string>> taken_names;
    int added = 0;
    for (int id = 1; id <= 300; ++id) {
        kt::MediaSpec m;
        // 3 and 301 share no factor, so the ids are distinct and run from 2 to 301: 1 gives 4, 100
        // gives 301, 101 gives 3.
        m.id = id * 3 % 301 + 1;  // ids not in insertion order
        m.folder_id = next() % 5 + 1;
        // Few distinct names, so that case-blind ties are common.
        m.filename = names[next() % 10];
        m.filename += std::to_string(next() % 4);
        // Five folders with 40 possible names each allow at most 200 different pairs, so many of
        // the 300 rounds repeat one and are skipped. The comparison heeds case, so "a.jpg0" and
        // "A.jpg0" can share a folder and tie in a case-blind sort.
        if (!taken_names.emplace(m.folder_id, m.filename).second) continue;
        ++added;
        m.size = next() % 4;
        // About two in three are unrated, and some of those are starred by the next line, so both
        // kinds meet in the rating sort.
        m.rating = next() % 3 == 0 ? static_cast<int>(next() % 6) : 0;
        m.star = next() % 4 == 0 ? 1 : 0;
        // About one in five gets no capture time; the others share ten values, so ties are
        // frequent.
        if (next() % 5) m.taken_at = static_cast<std::int64_t>(next() % 10) * 1000;
        lib.add_media(m);
    }
    auto conn = db::open_read_only(lib.paths().library_db);
    for (auto sort : {MediaSort::TakenAt, MediaSort::Added, MediaSort::Filename, MediaSort::Size, MediaSort::Rating}) {
        for (bool reverse : {false, true}) {
            ListingFilter f;
            f.media_sort = sort;
            f.reverse_sort = reverse;
            auto listed = list_grid(*conn, f, empty_concept_index());
            ASSERT_TRUE(listed.ok());
            // Uses the same visibility rule as the library code and lets SQLite do the sorting, so
            // a difference can only come from the order or the choice of rows in the listing.
            auto st = conn->prepare("SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE " +
                                    std::string(kVisibilityRule) + " " + grid_order_clause(sort, reverse));
            st->bind(1, std::int64_t{-1});
            std::vector<std::int64_t> expected, got;
            while (*st->step() == db::Step::Row) expected.push_back(st->column_int(0));
            for (const auto& r : listed->rows) got.push_back(r.id);
            // Two empty lists would compare equal, so this first makes sure that each added row is
            // listed.
            ASSERT_EQ(got.size(), static_cast<std::size_t>(added));
            EXPECT_EQ(got, expected) << media_sort_name(sort) << (reverse ? " reversed" : "");
        }
    }
}

}  // namespace
