/*
 * Runs the queries for an item's details, its automatic tag labels and its captions against a
 * sample library, and checks their filters, order and limits. The fixture builds the library first
 * and then opens the read-only connection that the queries use. Tests change rows through the
 * fixture and read them back through that connection, so a change has to come before the query
 * that should see it.
 */
#include <gtest/gtest.h>

#include "library/query/auto_tag_labels.h"
#include "library/query/captions.h"
#include "library/query/media_detail.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::query;
namespace kt = kestil::testing;

namespace {

class Details : public ::testing::Test {
protected:
    // The library is built first because the read-only opener does not create a missing file.
    void SetUp() override {
        kt::build_sample_library(lib);
        auto c = db::open_read_only(lib.paths().library_db);
        ASSERT_TRUE(c.ok());
        conn = std::move(c).value();
    }
    // Declared before conn, so the connection closes before the library fixture is destroyed.
    kt::LibraryFixture lib;
    db::Connection conn;
    ConceptIndex concepts = kt::sample_concepts();
};

TEST_F(Details, MediaDetailReadsTheRowAndTagsInByteOrder) {
    lib.add_tag(1, "b");
    lib.add_tag(1, "B");
    lib.add_tag(1, "a");
    auto d = query_media_detail(conn, 1);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(d->has_value());
    const MediaDetail& m = **d;
    EXPECT_EQ(m.filename, "IMG_001.jpg");
    EXPECT_EQ(m.folder_id, 1);
    EXPECT_EQ(m.folder, "a");
    EXPECT_EQ(m.width, 4000u);
    EXPECT_EQ(m.height, 3000u);
    EXPECT_EQ(m.camera, std::optional<std::string>("Canon EOS R5"));
    EXPECT_EQ(m.size, 100);
    EXPECT_FALSE(m.duration_ms);
    // Byte order puts capitals first: "B", "Sea", "a", "b". An order that ignored case would place
    // "a" at the front.
    EXPECT_EQ(m.tags, (std::vector<std::string>{"B", "Sea", "a", "b"}));
}

TEST_F(Details, MediaDetailIsAbsentForUnknownOrUnmanagedItems) {
    for (std::int64_t id : {8, 999}) {
        auto d = query_media_detail(conn, id);
        // An item that cannot be shown is a successful read with no value, so callers can tell it
        // from a database error.
        ASSERT_TRUE(d.ok());
        EXPECT_FALSE(d->has_value()) << id;
    }
}

TEST_F(Details, MediaDetailRefusesANegativeWidth) {
    // Width is unsigned in the result, where an unchecked -4 would turn into a number above four
    // billion.
    lib.exec("UPDATE media SET width = -4 WHERE id = 1");
    EXPECT_FALSE(query_media_detail(conn, 1).ok());
}

TEST_F(Details, AutoTagLabelsKeepCurrentKnownTagsInOrder) {
    lib.add_auto_tag(2, "c_dog", 0.8, "suggested");  // same score as c_sea: concept id decides
    // The ids are asked for as 5, 4, 2, 1, 8, but the labels come back by media id, then by score
    // and concept id. The locale en-GB gets the English labels.
    auto r = auto_tag_labels_for_ids(conn, {5, 4, 2, 1, 8}, "en-GB", concepts);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> got;
    for (const auto& a : *r)
        got.push_back(std::to_string(a.media_id) + ":" + a.concept_id + ":" + a.label + ":" +
                      std::string(store::auto_tags::review_status_name(a.status)));
    // 4's scan is for an older file state; c_gone is not in the catalogue.
    EXPECT_EQ(got, (std::vector<std::string>{"1:c_sea:Sea:rejected", "2:c_dog:doggy:suggested",
                                             "2:c_sea:Sea:accepted", "5:c_dog:doggy:suggested"}));
    // An empty request succeeds with an empty list.
    EXPECT_TRUE(auto_tag_labels_for_ids(conn, {}, "en", concepts)->empty());
}

TEST_F(Details, AutoTagLabelsBindManyIdsInChunks) {
    // A thousand ids without labels come first and the one with a label last, so a walk that
    // stopped early would return nothing.
    std::vector<std::int64_t> ids(1000, 777);
    ids.push_back(2);
    auto r = auto_tag_labels_for_ids(conn, ids, "ja", concepts);
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].label, "海");
}

TEST_F(Details, CaptionsKeepFirstOccurrenceAndSkipUnknownItems) {
    lib.exec("UPDATE media SET width = 0 WHERE id = 3");
    // Unlike the labels, captions follow the order of the request: 5, then 3. The second 5 adds no
    // row, and 8 and 999 are left out without an error.
    auto r = thumbnail_label_rows(conn, {5, 3, 5, 8, 999}, false, "ja", concepts);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].id, 5);
    EXPECT_EQ((*r)[0].filename, "dog 50%_off!.jpg");
    EXPECT_EQ((*r)[0].width, std::optional<std::uint32_t>(4000));
    EXPECT_TRUE((*r)[0].tags.empty());  // tags not asked for
    EXPECT_EQ((*r)[1].id, 3);
    // The stored width 0 is given as no width, while the height of the same row is kept.
    EXPECT_FALSE((*r)[1].width);
    EXPECT_EQ((*r)[1].height, std::optional<std::uint32_t>(3000));
}

TEST_F(Details, CaptionTagsAreUserTagsThenAcceptedLabelsOnceEach) {
    lib.add_tag(2, "sea ");
    lib.add_tag(2, "Beach");
    // Item 2 has the accepted label for c_sea. In "en" it repeats the user's "sea " and is
    // dropped; in "ja" it reads 海 and is added after the user tags. Upper-case "EN" is not matched
    // as "en" and also gives 海.
    struct Case {
        std::string locale;
        std::vector<std::string> tags_of_2;
    };
    // "sea " and the English label "Sea" have the same key; suggested tags never show.
    for (const auto& c : std::vector<Case>{{"en", {"Beach", "sea "}}, {"ja", {"Beach", "sea ", "海"}},
                                           {"EN", {"Beach", "sea ", "海"}}}) {
        auto r = thumbnail_label_rows(conn, {2, 5}, true, c.locale, concepts);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->size(), 2u);
        EXPECT_EQ((*r)[0].tags, c.tags_of_2) << c.locale;
        EXPECT_EQ((*r)[1].tags, std::vector<std::string>{"new york"}) << c.locale;
    }
}

TEST_F(Details, CaptionsRefuseMoreThan512IdsBeforeReading) {
    // The limit counts the ids as passed, before repeats are dropped: 512 copies of one id are
    // accepted and 513 are refused, though both name a single item.
    EXPECT_TRUE(thumbnail_label_rows(conn, std::vector<std::int64_t>(512, 1), true, "ja", concepts).ok());
    auto r = thumbnail_label_rows(conn, std::vector<std::int64_t>(513, 1), true, "ja", concepts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, QueryError::Kind::Limit);
}

}  // namespace
