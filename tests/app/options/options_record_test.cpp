// The options record: defaults, its written JSON form and the reading rules.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/options/app_options.h"
#include "app/options/options_json.h"

namespace kestil::app {
namespace {

using nlohmann::json;

const char* const kDefaultText =
    R"({"schema_version":1,"locale":"ja","setup_started":false,"setup_completed":false,)"
    R"("setup_pending_roots":[],"scan_photos":true,"auto_tag_on_first_scan":false,"auto_tag_pending_roots":[],)"
    R"("fast_index_preferred":false,"detect_duplicates":true,"update_policy":"automatic",)"
    R"("slideshow":{"interval_seconds":5,"loop":true,"show_caption":true,"transition":true},)"
    R"("printing":{"sizes_cm":[[5.0,8.0],[13.0,18.0],[9.0,13.0],[20.0,25.0],[10.0,15.0]],)"
    R"("high_quality_preview":false,"full_resolution":false,"lanczos8":false},)"
    R"("ui":{"effects":true,"help_tags":true,"single_click_exit":false,"skin":"blue","thumbnail_label":"none",)"
    R"("media_sort":"taken_at","reverse_sort":false},)"
    R"("formats":{"jpg":true,"jpeg":true,"jpe":true,"bmp":true,"gif":true,"png":true,"tga":true,"psd":true,)"
    R"("tiff":true,"tif":true,"tiff_ext":true,"webp":true,"heif":true,"heic":true,"heif_ext":true,"raw":true,)"
    R"("cr2":true,"cr3":true,"nef":true,"arw":true,"dng":true,"orf":true,"rw2":true,"raf":true,"video":true,)"
    R"("mp4":true,"mov":true,"m4v":true,"avi":true,"mkv":true,"mts":true,"m2ts":true,"video_3gp":true,"wmv":true},)"
    R"("face_detection_enabled":true,"face_suggestions_enabled":true,"face_group_threshold":75,)"
    R"("face_suggestion_threshold":85,"search_tag_suggestions":true,"auto_tag_review_roots":[]})";

TEST(OptionsRecord, DefaultsAreWrittenCompactInDeclarationOrder) {
    EXPECT_EQ(serialize_app_options(default_app_options()), kDefaultText);
}

TEST(OptionsRecord, DefaultDisplaySettings) {
    const UiOptions ui = default_ui_options();
    EXPECT_EQ(ui.skin, "blue");
    EXPECT_EQ(ui.thumbnail_label, "none");
    EXPECT_TRUE(ui.effects);
    EXPECT_TRUE(ui.help_tags);
    EXPECT_FALSE(ui.single_click_exit);
    EXPECT_EQ(ui.media_sort, MediaSort::TakenAt);
    EXPECT_FALSE(ui.reverse_sort);
}

// Every field away from its default, texts with characters that need escaping.
AppOptions changed_everywhere() {
    AppOptions o = default_app_options();
    o.schema_version = 7;
    o.locale = "en";
    o.setup_started = o.setup_completed = true;
    o.setup_pending_roots = {"/photos/a \"quoted\"", "/photos/\xE5\x86\x99\xE7\x9C\x9F"};
    o.scan_photos = false;
    o.auto_tag_on_first_scan = true;
    o.auto_tag_pending_roots = {"/x\\y\n"};
    o.fast_index_preferred = true;
    o.detect_duplicates = false;
    o.update_policy = "manual";
    o.slideshow = {3600, false, false, false};
    o.printing = {{{1.5, 2.25}, {0.1, 100}}, true, true, true};
    o.ui = {false, false, true, "green", "tags", MediaSort::Rating, true};
    o.formats.video_3gp = false;
    o.formats.heif_ext = false;
    o.face_detection_enabled = o.face_suggestions_enabled = false;
    o.face_group_threshold = 0;
    o.face_suggestion_threshold = 255;
    o.search_tag_suggestions = false;
    return o;
}

TEST(OptionsRecord, WrittenRecordReadsBackEqual) {
    for (const AppOptions& o : {default_app_options(), changed_everywhere()}) {
        const std::string text = serialize_app_options(o);
        auto back = read_app_options(json::parse(text));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, o) << text;
    }
}

TEST(OptionsRecord, CopySharesNothing) {
    AppOptions live = changed_everywhere();
    AppOptions copy = copy_app_options(live);
    copy.setup_pending_roots.push_back("/more");
    copy.printing.sizes_cm[0].first = 9;
    EXPECT_EQ(live, changed_everywhere());
}

// The record's 20 values in field order, as the array form expects them.
json default_as_array() {
    auto ordered = nlohmann::ordered_json::parse(kDefaultText);
    json array = json::array();
    for (auto& [k, v] : ordered.items()) array.push_back(json::parse(v.dump()));
    return array;
}

struct ReadCase {
    const char* name;
    json input;
    std::function<void(AppOptions&)> expect;  // applied to the defaults; null when the read must fail
    const char* error_part = "";              // a part of the expected message
};

std::vector<ReadCase> read_cases() {
    json array20 = default_as_array();
    array20[1] = "en";
    array20[13] = json::array({false});
    json array19 = default_as_array();
    array19.erase(array19.size() - 1);
    array19.erase(array19.size() - 1);
    array19[0] = 1;
    // The record as an array before its last member was added.
    json array20_older = default_as_array();
    array20_older.erase(array20_older.size() - 1);
    array20_older[1] = "en";
    json array22 = default_as_array();
    array22.push_back(true);
    auto same = [](AppOptions&) {};
    return {
        {"empty object", json::object(), same},
        {"empty array", json::array(), same},
        {"empty ui object", json::parse(R"({"ui":{}})"), same},
        {"ui with skin only", json::parse(R"({"ui":{"skin":"dark"}})"), [](AppOptions& o) { o.ui.skin = "dark"; }},
        {"repeated member counts last", json::parse(R"({"locale":"ja","locale":"en"})"),
         [](AppOptions& o) { o.locale = "en"; }},
        {"sort as one-member object", json::parse(R"({"ui":{"media_sort":{"size":null}}})"),
         [](AppOptions& o) { o.ui.media_sort = MediaSort::Size; }},
        {"threshold above 100 still reads", json::parse(R"({"face_group_threshold":150})"),
         [](AppOptions& o) { o.face_group_threshold = 150; }},
        {"four print pairs, integers as floats",
         json::parse(R"({"printing":{"sizes_cm":[[1,2],[3,4],[5,6],[7.5,8]]}})"),
         [](AppOptions& o) { o.printing.sizes_cm = {{1, 2}, {3, 4}, {5, 6}, {7.5, 8}}; }},
        {"empty print list", json::parse(R"({"printing":{"sizes_cm":[]}})"),
         [](AppOptions& o) { o.printing.sizes_cm.clear(); }},
        {"nested record as a short array", json::parse(R"({"slideshow":[10,false]})"),
         [](AppOptions& o) {
             o.slideshow.interval_seconds = 10;
             o.slideshow.loop = false;
         }},
        {"top level as 21 elements", array20,
         [](AppOptions& o) {
             o.locale = "en";
             o.ui.effects = false;
         }},
        {"top level as 19 elements", array19, same},
        {"top level as 20 elements, written before the review roots", array20_older, [](AppOptions& o) { o.locale = "en"; }},

        {"null record", json(nullptr), nullptr, "expected struct AppOptions"},
        {"number record", json(5), nullptr, "expected struct AppOptions"},
        {"unknown top member", json::parse(R"({"bogus":1})"), nullptr,
         "unknown field \"bogus\" in struct AppOptions; expected one of: schema_version, locale, setup_started"},
        {"unknown format switch", json::parse(R"({"formats":{"jpg":true,"gif2":false}})"), nullptr,
         "unknown field \"gif2\" in struct FormatOptions; expected one of: jpg, jpeg, jpe,"},
        {"null member is a type error", json::parse(R"({"locale":null})"), nullptr,
         "\"locale\": expected a string, found null"},
        {"null nested record", json::parse(R"({"ui":null})"), nullptr, "expected struct UiOptions"},
        {"sort word is case-sensitive", json::parse(R"({"ui":{"media_sort":"Size"}})"), nullptr,
         "unknown media sort \"Size\"; expected one of: taken_at, added, filename, size, rating"},
        {"sort object with two members", json::parse(R"({"ui":{"media_sort":{"size":null,"added":null}}})"),
         nullptr, "exactly one member"},
        {"sort object with a value", json::parse(R"({"ui":{"media_sort":{"size":1}}})"), nullptr,
         "expected null"},
        {"sort as number", json::parse(R"({"ui":{"media_sort":4}})"), nullptr, "\"ui.media_sort\""},
        {"threshold above 255", json::parse(R"({"face_group_threshold":300})"), nullptr,
         "300 is out of range"},
        {"integer written with a fraction", json::parse(R"({"schema_version":1.0})"), nullptr,
         "found a number with a fraction"},
        {"integer written with an exponent", json::parse(R"({"slideshow":{"interval_seconds":1e1}})"), nullptr,
         "\"slideshow.interval_seconds\""},
        {"negative integer", json::parse(R"({"schema_version":-1})"), nullptr, "negative"},
        {"integer of 2^32", json::parse(R"({"schema_version":4294967296})"), nullptr, "out of range"},
        {"print pair of three", json::parse(R"({"printing":{"sizes_cm":[[1,2,3]]}})"), nullptr, "pair"},
        {"print pair with text", json::parse(R"({"printing":{"sizes_cm":[[1,"2"]]}})"), nullptr, "pair"},
        {"root list with a number", json::parse(R"({"setup_pending_roots":["/a",1]})"), nullptr,
         "array of strings"},
        {"bool given as number", json::parse(R"({"formats":{"raw":0}})"), nullptr,
         "\"formats.raw\": expected a boolean, found an integer"},
        {"top level as 22 elements", array22, nullptr, "fewer elements in array"},
        {"nested array too long", json::parse(R"({"slideshow":[1,true,true,true,true]})"), nullptr,
         "fewer elements in array"},
    };
}

TEST(OptionsRecord, ReadingRules) {
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.name);
        auto got = read_app_options(c.input);
        if (c.expect) {
            ASSERT_TRUE(got.ok()) << got.error();
            AppOptions want = default_app_options();
            c.expect(want);
            EXPECT_EQ(*got, want);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
        }
    }
}

TEST(OptionsRecord, SalvageKeepsWhatReadsAndSkipsTheRest) {
    auto got = salvage_app_options(json::parse(
        R"({"locale":"en","bogus":1,"slideshow":{"interval_seconds":"x","loop":false},)"
        R"("ui":{"skin":"dark","media_sort":"Nope","extra":true},"face_group_threshold":300,"formats":7})"));
    AppOptions want = default_app_options();
    want.locale = "en";
    want.slideshow.loop = false;
    want.ui.skin = "dark";
    EXPECT_EQ(got, want);
    EXPECT_EQ(salvage_app_options(json("not a record")), default_app_options());
}

}  // namespace
}  // namespace kestil::app
