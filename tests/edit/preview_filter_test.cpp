// The preview filter and the replies that carry it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit/preview/edit_tables.h"
#include "edit/preview/preview_filter.h"

namespace kestil::edit {
namespace {

using nlohmann::json;

// Sample i is i/32 rounded to four decimals with halves going up: 1/32 is 0.03125 and stands here
// as 0.0313. The tests compare whole tables with exact equality, so the tables have to be rounded
// in just this way.
const std::array<double, 33> kIdentity = {
    0.0,    0.0313, 0.0625, 0.0938, 0.125,  0.1563, 0.1875, 0.2188, 0.25,   0.2813, 0.3125,
    0.3438, 0.375,  0.4063, 0.4375, 0.4688, 0.5,    0.5313, 0.5625, 0.5938, 0.625,  0.6563,
    0.6875, 0.7188, 0.75,   0.7813, 0.8125, 0.8438, 0.875,  0.9063, 0.9375, 0.9688, 1.0};

TEST(PreviewFilter, NoFilterWithoutToneSharpenOrGlow) {
    Edit e;
    // Crop, focus and red-eye change the picture but need no table, matrix, sharpen or glow, so
    // the result is an empty optional.
    e.crop = Crop{0.1, 0.1, 0.9, 0.9};
    e.focus = Focus{};
    e.redeye = {{0.5, 0.5, 0.1, 0.1}};
    EXPECT_FALSE(build_edit_filter(e));
    // The empty optional is written as the JSON word null, which keeps a reply that embeds this
    // text parseable.
    EXPECT_EQ(preview_filter_json(build_edit_filter(e)), "null");
}

TEST(PreviewFilter, SharpenAloneGivesIdentityTables) {
    Edit e;
    e.sharpen = 0.5;
    const auto f = build_edit_filter(e);
    ASSERT_TRUE(f);
    for (const auto& table : f->tables) EXPECT_EQ(table, kIdentity);
    EXPECT_FALSE(f->matrix);
    // The expected text takes its numbers from json_f64, so the comparison checks the order of the
    // fields and the three equal tables, while the last line of the test pins the number format
    // itself.
    std::string identity = "[";
    for (std::size_t i = 0; i < kIdentity.size(); ++i) {
        if (i > 0) identity += ',';
        identity += json_f64(kIdentity[i]);
    }
    identity += "]";
    EXPECT_EQ(preview_filter_json(f), R"({"tables":[)" + identity + "," + identity + "," + identity +
                                          R"(],"matrix":null,"sharpen":1.0,"glow":0.0})");
    EXPECT_EQ(json_f64(f->tables[0][1]), "0.0313");
}

TEST(PreviewFilter, StrengthsAndTables) {
    Edit glow;
    glow.glow = 1;
    // Both strengths are plain multiples of the amount: glow times 0.7 and sharpen times 2, so an
    // amount of 1 gives 0.7 and 2.0.
    EXPECT_EQ(build_edit_filter(glow)->glow, 0.7);
    EXPECT_EQ(build_edit_filter(glow)->sharpen, 0.0);
    Edit sharpen;
    sharpen.sharpen = 1;
    EXPECT_EQ(build_edit_filter(sharpen)->sharpen, 2.0);

    Edit levels;
    // The black point 0.25 is sample 8 (8/32) and the white point 0.75 is sample 24. Samples up to
    // 8 are held at 0 and those from 24 at 1; between them the range is stretched, so sample 16
    // gives (0.5 - 0.25) / 0.5 = 0.5.
    levels.contrast = Levels{0.25, 0.75};
    const auto lt = tone_curve_samples(levels);
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(lt[1][i], 0.0) << i;
    EXPECT_EQ(lt[1][16], 0.5);
    for (int i = 24; i <= 32; ++i) EXPECT_EQ(lt[1][i], 1.0) << i;

    Edit gains;
    // A red gain of 2 takes sample 8 from 0.25 to 0.5 and sample 16 from 0.5 to 1.0, after which
    // the curve is held at 1. Green and blue keep their own gain of 1.
    gains.color = Rgb{2, 1, 1};
    const auto gt = tone_curve_samples(gains);
    for (int i = 16; i <= 32; ++i) EXPECT_EQ(gt[0][i], 1.0) << i;
    EXPECT_EQ(gt[0][8], 0.5);
    EXPECT_EQ(gt[1], kIdentity);
    EXPECT_EQ(gt[2], kIdentity);

    Edit warm;
    warm.temp = 1;
    const auto wt = tone_curve_samples(warm);
    // Full warmth multiplies red by 1.15 and blue by 0.85: 0.5 becomes 0.575, while red at 1.0
    // would be 1.15 and is held at 1.0.
    EXPECT_EQ(wt[0][16], 0.575);
    EXPECT_EQ(wt[0][32], 1.0);
    EXPECT_EQ(wt[1], kIdentity);
    EXPECT_EQ(wt[2][32], 0.85);

    Edit saturation;
    saturation.saturation = -0.5;
    const auto sf = build_edit_filter(saturation);
    ASSERT_TRUE(sf);
    EXPECT_TRUE(sf->matrix);
    // Saturation mixes the channels, which a table per channel cannot express, so it goes into the
    // matrix and leaves the tables neutral.
    for (const auto& table : sf->tables) EXPECT_EQ(table, kIdentity);
    const json written = json::parse(preview_filter_json(sf));
    ASSERT_EQ(written["matrix"].size(), 9u);
    // Exact equality means the written text must read back as the very same double.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(written["matrix"][i].get<double>(), (*color_matrix(saturation))[i]);
    // Row 0 of a half desaturation: s = 0.5, so 0.5 + 0.5 × 0.299, 0.5 × 0.587, 0.5 × 0.114.
    EXPECT_EQ(written["matrix"][0].get<double>(), 0.5 + 0.5 * 0.299);
    EXPECT_EQ(written["matrix"][1].get<double>(), 0.5 * 0.587);
}

TEST(PreviewFilter, ValuesFromWildStoredEditsStayNumbers) {
    Edit e;  // stored text is not normalised again; the page still needs numbers
    // Doubling 1e308 overflows a double to infinity, which JSON has no way to write.
    e.sharpen = 1e308;
    e.effect = "filtered_bw";
    e.effect_color = Rgb{-0.25, -0.25, -0.25};
    // Equal black and white points leave a range of zero width, where a plain division would give
    // infinity or not a number.
    e.contrast = Levels{0.5, 0.5};
    e.color = Rgb{-1, 1, 1};
    const std::string text = preview_filter_json(build_edit_filter(e));
    // Zero times the red gain of -1 is negative zero, which must not reach the text with its sign.
    EXPECT_EQ(text.find("-0.0"), std::string::npos) << text;
    const json v = json::parse(text);
    EXPECT_TRUE(v["matrix"].is_null());
    EXPECT_TRUE(v["sharpen"].is_number());
    for (const auto& table : v["tables"])
        for (const auto& x : table) EXPECT_TRUE(x.is_number());
}

TEST(EditTables, ReadsNormalisesAndWrites) {
    struct Case {
        const char* arg;
        bool ok;
        const char* reply_part;
    };
    // A sharpen of 3 is brought down to 1 before doubling, hence 2.0. Unknown keys are ignored,
    // and a full crop or gains of 1 count as no edit at all.
    const Case cases[] = {
        {R"({"sharpen":3})", true, R"("sharpen":2.0,"glow":0.0})"},
        {R"({"glow":1,"whatever":{"a":[1]}})", true, R"("glow":0.7})"},
        {R"({"crop":[0.1,0.1,0.9,0.9]})", true, "null"},
        {R"({"fill":0.1,"fill":0.0})", true, "null"},  // the dispatcher kept the last value
        {R"({"crop":[0,0,1,1],"color":[1,1,1]})", true, "null"},
        {"null", false, "invalid type: null"},
        {R"("edit")", false, "invalid type: a string"},
        {R"({"fill":null})", false, "fill: invalid type: null"},
        {R"({"contrast":[0.1]})", false, "invalid length 1"},
    };
    for (const auto& c : cases) {
        auto r = edit_tables_reply(json::parse(c.arg));
        ASSERT_EQ(r.ok(), c.ok) << c.arg;
        // A refused argument is judged by its error text, an accepted one by its reply.
        const std::string& text = r.ok() ? r.value() : r.error();
        EXPECT_NE(text.find(c.reply_part), std::string::npos) << c.arg << " -> " << text;
    }
}

TEST(EditDetails, StoredEditAsReadWithItsFilter) {
    EXPECT_EQ(stored_edit_details(std::nullopt).edit, "{}");
    EXPECT_EQ(stored_edit_details(std::nullopt).filter, "null");
    // A repeated key spoils a stored edit, although the same text is accepted above: there the
    // JSON parser has already merged the two values, here the raw text is read.
    const auto broken = stored_edit_details(std::string(R"({"fill":0.5,"fill":0.6})"));
    EXPECT_EQ(broken.edit, "{}");
    EXPECT_EQ(broken.filter, "null");
    const auto not_json = stored_edit_details(std::string("{"));
    EXPECT_EQ(not_json.edit, "{}");
    // Not normalised again: a stored sharpen of 3 stays 3, and gives 6.0.
    const auto stored = stored_edit_details(std::string(R"({"sharpen":3.0,"straighten":2.0})"));
    // The fields come out in the writer's own order, not in the order they were stored.
    EXPECT_EQ(stored.edit, R"({"straighten":2.0,"sharpen":3.0})");
    EXPECT_NE(stored.filter.find(R"("sharpen":6.0)"), std::string::npos);
}

}  // namespace
}  // namespace kestil::edit
