// Value checks of the options record and their messages in both process locales.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options/validate.h"
#include "common/i18n.h"
#include "locale_guard.h"

namespace kestil::app {
namespace {

using Change = std::function<void(AppOptions&)>;

// `change` is applied to a fresh default record, and both texts are kept because the same row runs
// under each process locale. The repair test reads these rows too, so a new row must break
// something that reset_invalid_fields can put right.
struct Refused {
    const char* name;
    Change change;
    const char* en;  // the English message
    const char* ja;  // the Japanese message
};

// These texts are compared whole, so a changed comma or a full-width character in the message is
// enough to fail the rows that use it.
const char* const kLocaleEn = "Choose Japanese or English as the display language.";
const char* const kLocaleJa = "表示言語は日本語または英語を選んでください";
const char* const kPrintEn = "Provide five print sizes, each between 1 and 100 cm.";
const char* const kPrintJa = "印刷サイズは5組、それぞれ1〜100cmで指定してください";
const char* const kFaceEn = "Face recognition thresholds must be between 0 and 100.";
const char* const kFaceJa = "顔認識の閾値は 0〜100 で指定してください";
const char* const kSlideEn = "Slideshow duration must be between 1 and 3,600 seconds.";
const char* const kSlideJa = "スライドの表示時間は1〜3600秒で指定してください";

// Replaces the whole list, which lets a row vary the number of pairs. Rows that change a single
// value index up to sizes_cm[4] instead and so need the default record to hold five pairs.
void sizes(AppOptions& o, std::vector<PrintSize> s) { o.printing.sizes_cm = std::move(s); }

// One row per way a record is refused; the first failing check decides.
const std::vector<Refused>& refused_cases() {
    // Built on the first call and then shared by the tests through a reference. The lambdas
    // capture nothing, so one row cannot affect the next.
    static const std::vector<Refused> cases = {
        {"schema 2 wins over a bad locale",
         [](AppOptions& o) {
             // Two faults in one record show the order of the checks: the schema message must come
             // back although "fr" would be refused as well.
             o.schema_version = 2;
             o.locale = "fr";
         },
         "Unsupported settings format: 2", "未対応の設定形式です: 2"},
        {"locale upper case", [](AppOptions& o) { o.locale = "EN"; }, kLocaleEn, kLocaleJa},
        {"locale with region", [](AppOptions& o) { o.locale = "en-US"; }, kLocaleEn, kLocaleJa},
        {"update policy", [](AppOptions& o) { o.update_policy = "Manual"; }, "Invalid update policy.",
         "Invalid update policy."},
        {"skin", [](AppOptions& o) { o.ui.skin = "red"; }, "The selected theme is not supported.",
         "画面のスキンが未対応です"},
        {"thumbnail label", [](AppOptions& o) { o.ui.thumbnail_label = "size"; },
         "The thumbnail label setting is not supported.", "サムネイルの説明方法が未対応です"},
        {"group threshold 101", [](AppOptions& o) { o.face_group_threshold = 101; }, kFaceEn, kFaceJa},
        {"suggestion threshold 255", [](AppOptions& o) { o.face_suggestion_threshold = 255; }, kFaceEn, kFaceJa},
        {"interval 0", [](AppOptions& o) { o.slideshow.interval_seconds = 0; }, kSlideEn, kSlideJa},
        {"interval 3601", [](AppOptions& o) { o.slideshow.interval_seconds = 3601; }, kSlideEn, kSlideJa},
        {"print value 0.5", [](AppOptions& o) { o.printing.sizes_cm[2].second = 0.5; }, kPrintEn, kPrintJa},
        {"print value 100.5", [](AppOptions& o) { o.printing.sizes_cm[4].first = 100.5; }, kPrintEn, kPrintJa},
        {"print value NaN",
         [](AppOptions& o) { o.printing.sizes_cm[0].first = std::numeric_limits<double>::quiet_NaN(); }, kPrintEn,
         kPrintJa},
        {"print value infinite",
         [](AppOptions& o) { o.printing.sizes_cm[1].second = std::numeric_limits<double>::infinity(); }, kPrintEn,
         kPrintJa},
        {"four pairs in range", [](AppOptions& o) { sizes(o, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}); }, kPrintEn,
         kPrintJa},
        {"six pairs in range",
         [](AppOptions& o) { sizes(o, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}); }, kPrintEn, kPrintJa},
        {"no pairs", [](AppOptions& o) { sizes(o, {}); }, kPrintEn, kPrintJa},
        {"no enabled format",
         [](AppOptions& o) {
             // Both switches have to be off for this refusal; photos off with video on is accepted
             // in BoundaryValuesPass.
             o.scan_photos = false;
             o.formats.video = false;
         },
         "Select at least one photo or video format to include.", "取り込む写真形式または動画形式を1つ以上選んでください"},
    };
    return cases;
}

TEST(OptionsValidation, EveryRefusalHasItsMessageInTheProcessLocale) {
    testing::LocaleGuard guard;
    for (const char* process : {"en", "ja"}) {
        // A failed switch ends the test here, because every comparison below would otherwise be
        // made against the wrong language.
        ASSERT_TRUE(i18n::set_locale(process).ok());
        for (const auto& c : refused_cases()) {
            SCOPED_TRACE(std::string(process) + ": " + c.name);
            AppOptions o = default_app_options();
            // Makes the record disagree with the process: under "en" a default of "ja" stays,
            // under "ja" it becomes "en". Rows that set "fr", "EN" or "en-US" are left alone,
            // since overwriting them would remove the fault they test.
            c.change(o);
            // The record's own locale does not choose the language of the message.
            if (o.locale == "ja") o.locale = std::string(process) == "en" ? "ja" : "en";
            auto v = validate_app_options(o);
            // Leaves the test when a record is accepted, so error() is read from a refused result.
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.error(), std::string(process) == "en" ? c.en : c.ja);
        }
    }
}

TEST(OptionsValidation, BoundaryValuesPass) {
    // Accepted neighbours of the refused values: 100 against 101 for thresholds, 1 and 3600
    // against 0 and 3601 for the interval, 1 and 100 against 0.5 and 100.5 for print sizes. The
    // pair {50.5, 2} shows that fractions pass inside the range.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"defaults", [](AppOptions&) {}},
        {"thresholds 0", [](AppOptions& o) { o.face_group_threshold = o.face_suggestion_threshold = 0; }},
        {"thresholds 100", [](AppOptions& o) { o.face_group_threshold = o.face_suggestion_threshold = 100; }},
        {"interval 1", [](AppOptions& o) { o.slideshow.interval_seconds = 1; }},
        {"interval 3600", [](AppOptions& o) { o.slideshow.interval_seconds = 3600; }},
        {"print 1 and 100", [](AppOptions& o) { sizes(o, {{1, 100}, {100, 1}, {1, 1}, {100, 100}, {50.5, 2}}); }},
        {"videos only",
         [](AppOptions& o) {
             o.scan_photos = false;
             o.formats.video = true;
         }},
        {"other words",
         [](AppOptions& o) {
             // Values other than the defaults may be valid too, and case matters: "en" passes here
             // while "EN" is refused above.
             o.locale = "en";
             o.update_policy = "notify";
             o.ui.skin = "green";
             o.ui.thumbnail_label = "resolution";
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        AppOptions o = default_app_options();
        change(o);
        auto v = validate_app_options(o);
        // The streamed part is evaluated when the expectation fails, so error() is not called on a
        // valid result.
        EXPECT_TRUE(v.ok()) << v.error();
    }
}

TEST(OptionsValidation, ResetInvalidFieldsRepairsEachRefusal) {
    for (const auto& c : refused_cases()) {
        SCOPED_TRACE(c.name);
        AppOptions o = default_app_options();
        o.slideshow.loop = false;  // a valid change that must survive the repair
        c.change(o);
        // One call has to clear all faults of a row: the first row breaks both the schema version
        // and the locale, and repairing one of them would still leave the record refused. No
        // process locale is set because the message text plays no part here.
        reset_invalid_fields(o);
        EXPECT_TRUE(validate_app_options(o).ok());
        // Resetting the entire record would also make it valid; keeping `loop` at false tells a
        // repair of single fields from that.
        EXPECT_FALSE(o.slideshow.loop);
    }
}

}  // namespace
}  // namespace kestil::app
