/*
 * Calls the detail-view commands directly on a sample library, without a dispatcher, and checks
 * the JSON text or error each returns. The fixture builds the library afresh for each test, which
 * then adds or alters rows to reach one rule at a time. Camera information is read through a
 * replaceable reader, so most of its cases need no real photo; one test makes a JPEG with outside
 * tools and uses the command's own reader. Tests that compare error texts switch the program's
 * locale to English and set Japanese again at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/browse/detail_commands.h"
#include "common/i18n.h"
#include "tests/support/sample_library.h"

using namespace kestil;
using namespace kestil::browse;
namespace kt = kestil::testing;
using json = nlohmann::json;

namespace {

class DetailCommands : public ::testing::Test {
protected:
    void SetUp() override { kt::build_sample_library(lib); }
    // Records a failed call as a test failure and returns a null value, so the checks that follow
    // can still run.
    json info(std::int64_t id, std::string_view locale = "en") {
        auto r = media_info_command(lib.paths(), id, locale, concepts);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? json::parse(*r) : json();
    }
    kt::LibraryFixture lib;
    query::ConceptIndex concepts = kt::sample_concepts();
};

TEST_F(DetailCommands, MediaInfoKeysInOrder) {
    auto r = media_info_command(lib.paths(), 1, "en", concepts);
    ASSERT_TRUE(r.ok());
    // Compared as text because parsing would lose the key order. It also fixes which empty values
    // are null and which are an empty list or object.
    EXPECT_EQ(*r, R"({"filename":"IMG_001.jpg","folder_id":1,"folder":"a","width":4000,"height":3000,"taken_at":)" +
                      std::to_string(kt::wall_ms(2024, 1, 5)) +
                      R"(,"camera":"Canon EOS R5","size":100,"duration_ms":null,"sample_duration_ms":8000,)"
                      R"("tags":["Sea"],"auto_tags":[],"edit":{},"filter":null})");
}

TEST_F(DetailCommands, MediaInfoIsNullForUnknownAndUnmanagedItems) {
    // Id 8 stands for an item outside the managed folders and 999 for one that does not exist.
    // Both reply null without an error, so a caller cannot tell them apart.
    for (std::int64_t id : {8, 999}) {
        auto r = media_info_command(lib.paths(), id, "ja", concepts);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "null");
    }
}

TEST_F(DetailCommands, SampleDurationFallsBackToTheVideoLength) {
    kt::MediaSpec m;
    m.id = 30;
    m.folder_id = 1;
    m.filename = "nolength.mp4";
    m.kind = 1;
    lib.add_media(m);
    // Without a sprite the length is capped at 8 seconds: 5000 stays 5000, 20000 becomes 8000, and
    // an unknown length also gives 8000.
    EXPECT_EQ(info(3)["sample_duration_ms"], 5000);   // 5 s video, no sprite
    EXPECT_EQ(info(9)["sample_duration_ms"], 8000);   // 20 s video, no sprite
    EXPECT_EQ(info(30)["sample_duration_ms"], 8000);  // no stored length
    lib.add_sprite(9, 16000);
    // A duration stored with the sprite wins over the capped length, so 16000 is not cut to 8000.
    EXPECT_EQ(info(9)["sample_duration_ms"], 16000);
    lib.add_sprite(3, std::nullopt);
    // A sprite row without a duration falls back to the video's length.
    EXPECT_EQ(info(3)["sample_duration_ms"], 5000);
    lib.add_sprite(30, std::nullopt);
    // With a sprite row but neither duration known, the reply is null. The same item gave 8000
    // above, when it had no sprite row.
    EXPECT_TRUE(info(30)["sample_duration_ms"].is_null());
    // Without a thumbnail cache the length rule applies and nothing fails.
    std::filesystem::remove(lib.paths().thumbs_db);
    // The 16000 stored for item 9 went with the cache file, so the capped length is back.
    EXPECT_EQ(info(9)["sample_duration_ms"], 8000);
}

TEST_F(DetailCommands, MediaInfoListsSuggestedAndAcceptedAutoTagsOnly) {
    lib.add_auto_tag(2, "c_dog", 0.5, "rejected");
    lib.add_auto_tag(2, "c_seal", 0.4, "suggested");
    auto j = info(2, "ja");
    // The sample library already gives item 2 an accepted tag. The rejected one is left out
    // although its 0.5 is above the 0.4 of the suggestion that is kept.
    ASSERT_EQ(j["auto_tags"].size(), 2u);
    EXPECT_EQ(j["auto_tags"][0]["concept_id"], "c_sea");
    EXPECT_EQ(j["auto_tags"][0]["label"], "海");
    EXPECT_EQ(j["auto_tags"][0]["status"], "accepted");
    EXPECT_EQ(j["auto_tags"][1]["concept_id"], "c_seal");
    EXPECT_EQ(j["auto_tags"][1]["status"], "suggested");
    EXPECT_TRUE(info(1)["auto_tags"].empty());  // only a rejected tag
}

TEST_F(DetailCommands, MediaInfoCarriesTheStoredEdit) {
    lib.exec("UPDATE media SET edit = '{\"crop\":[0,0,0.5,1],\"glow\":0.5}' WHERE id = 1");
    lib.exec("UPDATE media SET edit = 'broken' WHERE id = 2");
    EXPECT_EQ(info(1)["edit"], json::parse(R"({"crop":[0,0,0.5,1],"glow":0.5})"));
    // Stored text that is not JSON reads as no edit, so one damaged row does not make the item's
    // details fail.
    EXPECT_EQ(info(2)["edit"], json::object());
    EXPECT_TRUE(info(2)["filter"].is_null());
}

TEST_F(DetailCommands, CameraInfoLocaleMustBeJaOrEn) {
    ASSERT_TRUE(i18n::set_locale("en").ok());
    std::vector<std::string> seen;
    CameraInfoReader reader = [&](const std::string&, std::string_view locale) {
        seen.emplace_back(locale);
        return CameraRows{{"Model", "X"}};
    };
    lib.add_root(lib.dir());
    // The match is exact: another case, a region suffix and an empty string are all refused, where
    // list_auto_tags would accept or replace such values.
    for (const char* bad : {"JA", "fr", "", "en-US"}) {
        auto r = camera_info_command(lib.paths(), 1, std::string(bad), "en", reader);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "Choose Japanese or English as the display language.");
    }
    // The sample library's files do not exist: no rows, no error.
    auto none = camera_info_command(lib.paths(), 1, std::nullopt, "ja", reader);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "[]");
    EXPECT_EQ(*camera_info_command(lib.paths(), 999, std::string("en"), "ja", reader), "[]");
    // The reader was never called: a bad locale is refused before any reading, and a missing file
    // or unknown item gives an empty list without it.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

TEST_F(DetailCommands, CameraInfoReadsTheManagedFile) {
    const std::string folder = lib.dir() + "/pics";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/p.jpg") << "not really a jpeg";
    lib.add_root(folder);
    lib.add_folder(10, folder, "pics", "9");
    kt::MediaSpec m;
    m.id = 40;
    m.folder_id = 10;
    m.filename = "p.jpg";
    lib.add_media(m);
    std::string locale_seen;
    CameraInfoReader reader = [&](const std::string& path, std::string_view locale) {
        locale_seen = locale;
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return CameraRows{{"Content", text}};
    };
    // No locale is asked for, so the reader receives the fallback given as the fourth argument.
    // Its text comes back in the reply, which shows it was handed the path of the real file.
    auto r = camera_info_command(lib.paths(), 40, std::nullopt, "en", reader);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, R"([["Content","not really a jpeg"]])");
    EXPECT_EQ(locale_seen, "en");
}

// A real file made by exiftool, through the command and its own reader: the values
// take the camera-information forms ("f/2.8", "50 mm", decimal " EV"), not exiv2's.
TEST_F(DetailCommands, CameraInfoFormatsARealFileByTheCameraRules) {
    if (std::system("command -v convert >/dev/null 2>&1 && command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick and exiftool are needed to make the fixture";
    const std::string folder = lib.dir() + "/pics";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/cam.jpg";
    // The values aim at the formatting edges: a trailing space in the model, a 35 mm length of
    // zero, a fraction that does not end, and a flash value written as the raw number 16.
    const std::string make = "convert -size 8x8 xc:red '" + file + "' && exiftool -q -overwrite_original " +
                             "-Make=Canon '-Model=Canon EOS R5 ' -LensModel='RF24-105mm F4 L IS USM' " +
                             "-FocalLength=50 -FocalLengthIn35mmFormat=0 -FNumber=2.8 -ExposureTime=1/125 " +
                             "-ISO=100 -ExposureCompensation=-2/3 -ExifIFD:Flash#=16 '" + file + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    lib.add_root(folder);
    lib.add_folder(10, folder, "pics", "9");
    kt::MediaSpec m;
    m.id = 40;
    m.folder_id = 10;
    m.filename = "cam.jpg";
    lib.add_media(m);

    auto en = camera_info_command(lib.paths(), 40, std::string("en"), "ja");
    ASSERT_TRUE(en.ok()) << en.error();
    // The trailing space is gone, zero becomes "unknown mm", -2/3 is written out with all its
    // decimals, and flash 16 reads as not fired.
    EXPECT_EQ(json::parse(*en), json::parse(R"([["Make","Canon"],["Model","Canon EOS R5"],)"
                                            R"(["Lens","RF24-105mm F4 L IS USM"],["Focal length","50 mm"],)"
                                            R"(["35mm equivalent","unknown mm"],["Aperture","f/2.8"],)"
                                            R"(["Shutter speed","1/125 s"],["ISO","100"],)"
                                            R"(["Exposure compensation","-0.6666666666666666 EV"],["Flash","No"]])"));
    // With no locale asked, the fallback "ja" applies; the call above named "en" and overrode the
    // same fallback.
    auto ja = json::parse(*camera_info_command(lib.paths(), 40, std::nullopt, "ja"));
    ASSERT_EQ(ja.size(), 10u);
    EXPECT_EQ(ja[5], json::parse(R"(["絞り","f/2.8"])"));
    EXPECT_EQ(ja[9], json::parse(R"(["フラッシュ","なし"])"));
}

TEST_F(DetailCommands, ThumbnailLabelsRepliesRowsAndRefusesOver512) {
    lib.exec("UPDATE media SET width = 0 WHERE id = 3");
    auto r = thumbnail_labels_command(lib.paths(), {5, 3, 5}, true, std::string("en"), concepts);
    ASSERT_TRUE(r.ok());
    // The repeated id 5 gives one row, and rows keep the order asked for, not id order. The width
    // of 0 set above comes out as null.
    EXPECT_EQ(*r, R"([{"id":5,"filename":"dog 50%_off!.jpg","width":4000,"height":3000,"tags":["new york"]},)"
                  R"({"id":3,"filename":"clip.mp4","width":null,"height":3000,"tags":[]}])");
    EXPECT_EQ(*thumbnail_labels_command(lib.paths(), {}, std::nullopt, std::nullopt, concepts), "[]");

    ASSERT_TRUE(i18n::set_locale("en").ok());
    // All 513 entries are the same id, so the limit applies to the list as sent, before repeats
    // are merged.
    auto over = thumbnail_labels_command(lib.paths(), std::vector<std::int64_t>(513, 5), std::nullopt, std::nullopt,
                                         concepts);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "You can request up to 512 thumbnail labels at once.");
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

}  // namespace
