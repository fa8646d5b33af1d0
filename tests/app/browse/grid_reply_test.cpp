#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "app/browse/grid_reply.h"
#include "app/browse/listing_commands.h"
#include "common/i18n.h"
#include "library/query/filter_sql.h"
#include "tests/support/grid_reply_oracle.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::browse;
namespace kt = kestil::testing;

namespace {

struct Record {
    std::uint32_t id;
    float aspect;
    std::uint32_t flags;
    bool operator==(const Record&) const = default;
};

struct Decoded {
    std::string groups;  // the JSON text as sent
    std::vector<Record> records;
};

// Reads the reply the way the page does.
Decoded decode(const std::string& bytes) {
    auto u32 = [&](std::size_t off) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[off + i]);
        return v;
    };
    Decoded d;
    const std::uint32_t m = u32(0);
    d.groups = bytes.substr(4, m);
    EXPECT_TRUE(nlohmann::json::accept(d.groups));
    const std::size_t r = (4 + m + 3) / 4 * 4;
    for (std::size_t i = 4 + m; i < r; ++i) EXPECT_EQ(bytes[i], '\0');
    EXPECT_EQ((bytes.size() - r) % 12, 0u);
    for (std::size_t off = r; off + 12 <= bytes.size(); off += 12) {
        Record rec{u32(off), 0, u32(off + 8)};
        const std::uint32_t bits = u32(off + 4);
        std::memcpy(&rec.aspect, &bits, 4);
        d.records.push_back(rec);
    }
    return d;
}

query::GridRow row(std::int64_t id, std::uint32_t w, std::uint32_t h, std::uint16_t rotate = 0,
                   std::optional<std::string> edit = {}, std::uint8_t kind = 0) {
    query::GridRow r;
    r.id = id;
    r.folder_id = 1;
    r.width = w;
    r.height = h;
    r.rotate = rotate;
    r.edit = std::move(edit);
    r.kind = kind;
    return r;
}

TEST(GridReply, AspectFollowsRotationAndCrop) {
    const std::string half = R"({"crop":[0,0,0.5,1]})";
    struct Case {
        query::GridRow r;
        float aspect;
    };
    const std::vector<Case> cases = {
        {row(1, 4000, 3000), 1.3333334f},
        {row(1, 4000, 3000, 90), 0.75f},
        {row(1, 4000, 3000, 270), 0.75f},
        {row(1, 4000, 3000, 180), 1.3333334f},
        {row(1, 4000, 3000, 0, half), 0.6666667f},
        {row(1, 4000, 3000, 0, half, 1), 0.6666667f},  // a video's crop still counts
        {row(1, 0, 3000), 4.0f / 3.0f},
        {row(1, 4000, 0, 90), 0.75f},
        {row(1, 4000, 3000, 0, std::string("not json")), 1.3333334f},
        // A crop with no height would make the aspect infinite; it is ignored.
        {row(1, 4000, 3000, 0, std::string(R"({"crop":[0,0.5,1,0.5]})")), 1.3333334f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(grid_aspect(c.r), c.aspect) << c.r.rotate << " " << c.r.edit.value_or("");
}

TEST(GridReply, FlagsPackColourKindStarTurnsEditAndRating) {
    auto r = row(1, 1, 1, 270);
    r.color = 0x123456;
    r.kind = 1;
    r.rating = 5;
    EXPECT_EQ(grid_flags(r), 0xAF123456u);

    auto edited = row(2, 1, 1, 0, std::string("not json"));
    edited.color = 0xFF000000u | 0x010203;  // only the low 24 bits count
    EXPECT_EQ(grid_flags(edited), 0x10010203u);

    auto video_edit = row(3, 1, 1, 0, std::string("{}"), 1);
    video_edit.color = 0;
    EXPECT_EQ(grid_flags(video_edit), 0x01000000u);

    auto starred_unrated = row(4, 1, 1);
    starred_unrated.color = 0;
    starred_unrated.star = true;  // the star column plays no part in the reply
    EXPECT_EQ(grid_flags(starred_unrated), 0u);
    starred_unrated.rating = 3;
    EXPECT_EQ(grid_flags(starred_unrated), (1u << 25) | (3u << 29));
}

TEST(GridReply, EmptyReplyIsEightBytes) {
    auto bytes = encode_grid_response({}, {});
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, std::string("\x02\x00\x00\x00[]\x00\x00", 8));
}

TEST(GridReply, HeaderOfMultipleOfFourHasNoPadding) {
    // {"id":1,"name":"ab","count":1,"taken_at":null,"first_index":0} is 62 bytes; "[" + "]" = 64.
    query::FolderGroupRow g{1, "ab", 1, std::nullopt};
    auto bytes = encode_grid_response({row(7, 2, 1)}, {g});
    ASSERT_TRUE(bytes.ok());
    ASSERT_EQ(bytes->size(), 4u + 64u + 12u);
    const auto d = decode(*bytes);
    EXPECT_EQ(d.records, (std::vector<Record>{{7, 2.0f, 0x808080u}}));
}

TEST(GridReply, IdsAboveThirtyTwoBitsFailTheReply) {
    query::FolderGroupRow g{1, "a", 1, std::nullopt};
    EXPECT_TRUE(encode_grid_response({row(4294967295LL, 1, 1)}, {g}).ok());
    auto r = encode_grid_response({row(1, 1, 1), row(4294967296LL, 1, 1)}, {g});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("4294967296"), std::string::npos);
}

TEST(GridReply, SpreadFolderGetsOneGroupAtItsFirstItem) {
    std::vector<query::GridRow> items;
    for (std::int64_t i = 0; i < 12; ++i) {
        auto r = row(i + 1, 1, 1);
        r.folder_id = (i == 3 || i == 10 || i == 11) ? 2 : 1;
        items.push_back(r);
    }
    auto bytes = encode_grid_response(items, {{1, "one", 9, 5}, {2, "two", 3, std::nullopt}});
    ASSERT_TRUE(bytes.ok());
    const auto d = decode(*bytes);
    EXPECT_EQ(d.groups,
              R"([{"id":1,"name":"one","count":9,"taken_at":5,"first_index":0},)"
              R"({"id":2,"name":"two","count":3,"taken_at":null,"first_index":3}])");
}

class GridCommand : public ::testing::Test {
protected:
    void SetUp() override { kt::build_sample_library(lib); }
    Decoded grid(FilterArg f = {}, ListingOptions o = {}) {
        auto bytes = grid_command(lib.paths(), std::move(f), o, concepts);
        EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error());
        return bytes.ok() ? decode(*bytes) : Decoded{};
    }
    static std::vector<std::uint32_t> ids(const Decoded& d) {
        std::vector<std::uint32_t> out;
        for (const auto& r : d.records) out.push_back(r.id);
        return out;
    }
    kt::LibraryFixture lib;
    query::ConceptIndex concepts = kt::sample_concepts();
};

TEST_F(GridCommand, VideosAppearOnceTheirThumbnailIsCurrent) {
    EXPECT_EQ(ids(grid()), (std::vector<std::uint32_t>{4, 5, 7, 2, 1}));
    lib.add_thumb(3, 1);
    lib.add_thumb(9, 2);
    EXPECT_EQ(ids(grid()), (std::vector<std::uint32_t>{4, 5, 7, 2, 9, 1}));
    lib.add_thumb(3, 3);
    const auto d = grid();
    EXPECT_EQ(ids(d), (std::vector<std::uint32_t>{4, 5, 7, 2, 9, 1, 3}));
    // The groups count the listed items and point at their first one.
    EXPECT_EQ(d.groups,
              R"([{"id":2,"name":"b","count":3,"taken_at":)" + std::to_string(kt::wall_ms(2024, 2, 1)) +
                  R"(,"first_index":0},{"id":1,"name":"a","count":4,"taken_at":)" +
                  std::to_string(kt::wall_ms(2023, 12, 31, 23, 30)) + R"(,"first_index":3}])");
}

TEST_F(GridCommand, DecodedRecordsEqualTheListedRows) {
    lib.add_thumb(3, 2);
    lib.exec("UPDATE media SET rotate = 90, edit = '{\"crop\":[0,0,0.5,1]}' WHERE id = 2");
    const auto d = grid();
    ASSERT_EQ(d.records.size(), 6u);
    EXPECT_EQ(d.records[3], (Record{2, 1.5f, 0x808080u | (1u << 26) | (1u << 28)}));
    EXPECT_EQ(d.records[4], (Record{1, 4.0f / 3.0f, 0x123456u | (1u << 25) | (3u << 29)}));
    EXPECT_EQ(d.records[5], (Record{3, 4.0f / 3.0f, 0x808080u | (1u << 24)}));
}

TEST_F(GridCommand, PhotosOnlyNeverOpensTheThumbnailCache) {
    std::filesystem::remove(lib.paths().thumbs_db);
    FilterArg f;
    f.photos_only = true;
    EXPECT_EQ(ids(grid(f)), (std::vector<std::uint32_t>{4, 5, 7, 2, 1}));
    // With videos listed, a missing cache fails the whole reply.
    auto r = grid_command(lib.paths(), FilterArg{}, ListingOptions{}, concepts);
    EXPECT_FALSE(r.ok());
}

TEST_F(GridCommand, ManyVideosAreTestedInChunks) {
    for (std::int64_t id = 100; id < 100 + 401; ++id) {
        kt::MediaSpec m;
        m.id = id;
        m.folder_id = 2;
        m.filename = std::to_string(id);
        m.filename += ".mp4";
        m.kind = 1;
        lib.add_media(m);
        if (id % 2 == 0 || id == 500) lib.add_thumb(id, 2);
    }
    FilterArg f;
    f.video = true;
    const auto got = ids(grid(f));
    EXPECT_EQ(got.size(), 201u);
    EXPECT_EQ(got.back(), 500u);  // the last id is alone in the second statement
}

TEST_F(GridCommand, FoldersAndTimelineAnswerJson) {
    auto folders = folders_command(lib.paths(), FilterArg{}, ListingOptions{}, concepts);
    ASSERT_TRUE(folders.ok());
    // Counts include the videos that have no thumbnail yet; no first_index.
    EXPECT_EQ(*folders, R"([{"id":2,"name":"b","count":3,"taken_at":)" + std::to_string(kt::wall_ms(2024, 2, 1)) +
                            R"(},{"id":1,"name":"a","count":4,"taken_at":)" +
                            std::to_string(kt::wall_ms(2023, 12, 31, 23, 30)) + "}]");
    ListingOptions by_name;
    by_name.media_sort = query::MediaSort::Filename;
    auto named = folders_command(lib.paths(), FilterArg{}, by_name, concepts);
    EXPECT_EQ(nlohmann::json::parse(*named)[0]["id"], 1);

    // The timeline counts what the grid lists: a video once its thumbnail is current.
    auto timeline = timeline_command(lib.paths(), FilterArg{}, ListingOptions{}, concepts);
    ASSERT_TRUE(timeline.ok());
    EXPECT_EQ(*timeline,
              R"([{"year":2024,"month":2,"photos":2,"videos":0},{"year":2024,"month":1,"photos":1,"videos":0},)"
              R"({"year":2023,"month":12,"photos":1,"videos":0}])");
    lib.add_thumb(3, 1);
    lib.add_thumb(9, 2);
    EXPECT_EQ(*timeline_command(lib.paths(), FilterArg{}, ListingOptions{}, concepts),
              R"([{"year":2024,"month":2,"photos":2,"videos":0},{"year":2024,"month":1,"photos":1,"videos":1},)"
              R"({"year":2023,"month":12,"photos":1,"videos":0}])");
    // A month that holds only videos the grid leaves out is not listed.
    FilterArg videos;
    videos.video = true;
    lib.add_thumb(9, 1);
    EXPECT_EQ(*timeline_command(lib.paths(), videos, ListingOptions{}, concepts), "[]");

    FilterArg none;
    none.text = "zzz";
    EXPECT_EQ(*folders_command(lib.paths(), none, ListingOptions{}, concepts), "[]");
    EXPECT_EQ(*timeline_command(lib.paths(), none, ListingOptions{}, concepts), "[]");
}

TEST_F(GridCommand, SearchPastTheCapIsAClearError) {
    FilterArg f;
    for (std::size_t i = 0; i <= query::kMaxSearchTokens; ++i) f.text += "w ";
    for (auto* cmd : {&grid_command, &folders_command, &timeline_command}) {
        auto r = (*cmd)(lib.paths(), f, ListingOptions{}, concepts);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), i18n::tr("app.search_words_limit_exceeded", {{"max", "256"}}));
    }
}

TEST_F(GridCommand, CompactListingEncodesAsTheRows) {
    lib.exec("UPDATE media SET rotate = 90, edit = '{\"crop\":[0.1,0,0.7,0.5]}' WHERE id = 2");
    lib.exec("UPDATE media SET edit = 'not json' WHERE id = 4");
    lib.exec("UPDATE media SET edit = '{\"crop\":[0,0,0.5,1]}', rotate = 270 WHERE id = 3");
    lib.exec("UPDATE media SET width = 0 WHERE id = 5");
    auto conn = db::open_read_only(lib.paths().library_db);
    for (auto sort : {query::MediaSort::TakenAt, query::MediaSort::Filename}) {
        query::ListingFilter f;
        f.media_sort = sort;
        auto rows = query::list_grid(*conn, f, concepts);
        query::ListingSource source;
        source.conn = conn.operator->();
        auto items = query::list_grid_items(source, f, concepts);
        ASSERT_TRUE(rows.ok() && items.ok());
        auto a = encode_grid_response(rows->rows, rows->groups);
        auto b = encode_listing_response(*items, nullptr, 4);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(*a, *b) << query::media_sort_name(sort);
        const auto d = decode(*b);
        ASSERT_EQ(d.records.size(), rows->rows.size());
        for (std::size_t i = 0; i < d.records.size(); ++i) {
            const auto& r = rows->rows[i];
            EXPECT_EQ(d.records[i], (Record{static_cast<std::uint32_t>(r.id), grid_aspect(r), grid_flags(r)})) << r.id;
        }
        // Leaving items out renumbers the groups as the rows encoder does.
        std::vector<query::GridRow> some;
        std::vector<std::uint32_t> shown;
        for (std::uint32_t i = 0; i < rows->rows.size(); i += 2) {
            some.push_back(rows->rows[i]);
            shown.push_back(i);
        }
        EXPECT_EQ(*encode_grid_response(some, rows->groups), *encode_listing_response(*items, &shown, 2));
    }
}

TEST_F(GridCommand, MissingLibraryIsAnError) {
    DataPaths nowhere = data_paths(lib.dir() + "/nope");
    EXPECT_FALSE(grid_command(nowhere, FilterArg{}, ListingOptions{}, concepts).ok());
    EXPECT_FALSE(timeline_command(nowhere, FilterArg{}, ListingOptions{}, concepts).ok());
}

}  // namespace
