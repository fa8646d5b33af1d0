// A JPEG exported by rows is the file the whole-picture road writes (render_edit, then
// write_photo_export): over sources of every EXIF orientation, sampling and colour model, every
// stored rotation, crops and tone edits, sizes, qualities and metadata modes, the bytes are the
// same, and a broken file fails with the same text. What such an export is charged against the
// batch's budget is its file, its rows and its JPEG, and a whole picture only where a turn
// needs one.
#include "edit/export/photo_rows_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "edit/export/export_batch.h"
#include "edit/export/photo_export_file.h"
#include "edit/render/render_edit.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using kestil::testing::TempDir;
namespace fixtures = kestil::imaging::testing;

// Runs `write` as a batch of its own in a fresh folder; the bytes of the one file it wrote, or
// the failure's text.
Result<Bytes> written_by(const std::function<Status(const ExportStaging&)>& write) {
    TempDir dir;
    auto folder = ExportFolder::open(dir.path());
    if (!folder) return err(folder.error());
    auto staging = ExportStaging::create(*folder);
    if (!staging) return err(staging.error());
    if (auto done = write(*staging); !done) return err(done.error());
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".jpg") return fixtures::read_bytes(e.path().string());
    return err(std::string("nothing written"));
}

struct Case {
    std::string source;
    std::uint32_t max = 120;
    std::uint16_t rotate = 0;
    std::int32_t quality = 85;
    ExportMetadataMode mode = ExportMetadataMode::keep;
    Edit edit{};
};

std::string describe(const Case& c) {
    return fs::path(c.source).filename().string() + " max " + std::to_string(c.max) + " rotate " +
           std::to_string(c.rotate) + " q" + std::to_string(c.quality) + " mode " + std::to_string(int(c.mode));
}

Result<Bytes> by_rows(const Case& c) {
    return written_by([&](const ExportStaging& target) {
        auto done = export_photo_by_rows(target, c.source, c.edit, c.max, c.rotate, c.quality, c.mode);
        return done ? *done : Status(err(std::string("not taken by rows")));
    });
}

Result<Bytes> whole(const Case& c) {
    return written_by([&](const ExportStaging& target) -> Status {
        auto rendered = render_edit(c.source, c.edit, c.max);
        if (!rendered) return err(rendered.error().text());
        return write_photo_export(target, c.source, std::move(rendered).value(), c.rotate, c.quality, c.mode);
    });
}

const std::string kPlasma = "-seed 11 -size 301x203 plasma:fractal -quality 92";

// The base source with camera, time and location tags.
std::string tagged(const std::string& name, const std::string& args) {
    const std::string plain = fixtures::convert_fixture("plain-" + name, args);
    return fixtures::make_fixture(name, "cp '" + plain + "' {out} && exiftool -q -q -n -overwrite_original -Make=RowCam "
                                        "-DateTimeOriginal='2024:05:06 07:08:09' -GPSLatitude=35.5 -GPSLatitudeRef=N {out}");
}

TEST(PhotoRowsExport, WritesTheBytesOfTheWholePictureRoad) {
    const std::string base = tagged("rows-base.jpg", kPlasma);
    std::vector<Case> cases;
    for (int o = 1; o <= 8; ++o) {
        const std::string turned = fixtures::with_orientation("rows-o" + std::to_string(o) + ".jpg", base, o);
        for (std::uint16_t rotate : {0, 90, 180, 270}) cases.push_back({turned, 120, rotate});
        cases.push_back({turned, 0, 90});
        cases.push_back({turned, 0, 0});
        cases.push_back({turned, 250, 270});
    }
    for (std::uint32_t max : {0u, 1u, 150u, 203u, 301u, 302u, 5000u}) cases.push_back({base, max});
    for (std::int32_t q : {-3, 1, 70, 95, 96, 100, 101}) cases.push_back({base, 200, 0, q});
    for (auto mode : {ExportMetadataMode::none, ExportMetadataMode::without_location}) cases.push_back({base, 0, 0, 85, mode});
    const std::string variants[] = {
        tagged("rows-progressive.jpg", kPlasma + " -interlace Plane"),
        tagged("rows-cmyk.jpg", kPlasma + " -colorspace CMYK"),
        tagged("rows-gray.jpg", kPlasma + " -colorspace Gray"),
        tagged("rows-444.jpg", kPlasma + " -sampling-factor 1x1"),
        fixtures::convert_fixture("rows-tiny.jpg", "-seed 2 -size 5x3 plasma:fractal"),
    };
    for (const auto& v : variants)
        for (std::uint32_t max : {0u, 100u})
            for (std::uint16_t rotate : {0, 270}) cases.push_back({v, max, rotate});
    // Crops and tone: every combination with a few turns and sizes.
    std::vector<Edit> edits(6);
    edits[1].saturation = -0.4;
    edits[2].crop = Crop{0.1, 0.2, 0.7, 0.9};
    edits[3].crop = Crop{0.1, 0.2, 0.7, 0.9};
    edits[3].temp = 0.3;
    edits[3].contrast = Levels{0.05, 0.9};
    edits[4].color = Rgb{1.1, 0.9, 1.0};
    edits[4].fill = 0.2;
    edits[4].effect = "sepia";
    edits[5].crop = Crop{0.5, 0.5, 0.5, 0.5};  // one pixel
    for (int o : {1, 3, 6})
        for (std::uint16_t rotate : {0, 90})
            for (std::uint32_t max : {0u, 120u})
                for (const Edit& edit : edits) {
                    Case c{fixtures::with_orientation("rows-o" + std::to_string(o) + ".jpg", base, o), max, rotate};
                    c.edit = edit;
                    cases.push_back(c);
                }
    Case whole_crop{base, 180, 90};
    whole_crop.edit.crop = Crop{0, 0, 1, 1};
    whole_crop.edit.sharpen = std::numeric_limits<double>::quiet_NaN();  // not a number: never sharpens
    cases.push_back(whole_crop);

    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        ASSERT_TRUE(renders_by_rows(c.edit));
        auto rows = by_rows(c);
        auto want = whole(c);
        ASSERT_TRUE(want.ok()) << want.error();
        ASSERT_TRUE(rows.ok()) << rows.error();
        EXPECT_EQ(rows->size(), want->size());
        EXPECT_TRUE(*rows == *want);
    }
}

TEST(PhotoRowsExport, ABrokenFileFailsWithTheWholeRoadsTextAndOtherFilesAreNotTaken) {
    const Bytes good = fixtures::read_bytes(fixtures::convert_fixture("rows-base-plain.jpg", kPlasma));
    Bytes cut = good;
    cut.resize(good.size() * 6 / 10);
    Bytes no_header = {0xFF, 0xD8, 0xFF, 0xE0};
    for (const auto& [name, bytes] : {std::pair{"rows-cut.jpg", cut}, std::pair{"rows-no-header.jpg", no_header}}) {
        const Case c{fixtures::write_fixture_bytes(name, bytes), 0};
        SCOPED_TRACE(name);
        auto rows = by_rows(c);
        auto want = whole(c);
        ASSERT_FALSE(want.ok());
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error(), want.error());
    }
    TempDir dir;
    auto folder = ExportFolder::open(dir.path());
    auto staging = ExportStaging::create(*folder);
    const std::string png = fixtures::convert_fixture("rows-other.png", "-size 40x30 xc:gray", "PNG24:");
    EXPECT_FALSE(export_photo_by_rows(*staging, png, Edit{}, 0, 0, 85, ExportMetadataMode::keep).has_value());
    const auto missing = export_photo_by_rows(*staging, dir.file("gone.jpg"), Edit{}, 0, 0, 85, ExportMetadataMode::keep);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok());
    EXPECT_TRUE(fs::is_empty(dir.path()) || std::distance(fs::directory_iterator(dir.path()), {}) == 1);
}

TEST(PhotoRowsExport, OnlyAnEditWhoseStepsTakeRowsGoesByRows) {
    EXPECT_TRUE(renders_by_rows(Edit{}));
    auto with = [](auto change) {
        Edit e;
        change(e);
        return renders_by_rows(e);
    };
    EXPECT_TRUE(with([](Edit& e) { e.crop = Crop{0, 0, 0.5, 1}; }));
    EXPECT_TRUE(with([](Edit& e) { e.saturation = -1; }));
    EXPECT_TRUE(with([](Edit& e) { e.temp = 0.1; }));
    EXPECT_TRUE(with([](Edit& e) { e.effect = "sepia"; }));
    EXPECT_TRUE(with([](Edit& e) { e.trim = TrimRange{1, 2}; }));
    EXPECT_TRUE(with([](Edit& e) { e.glow = -1; }));
    EXPECT_TRUE(with([](Edit& e) { e.sharpen = std::nan(""); }));
    EXPECT_FALSE(with([](Edit& e) { e.straighten = 0.5; }));
    EXPECT_FALSE(with([](Edit& e) { e.straighten = std::nan(""); }));
    EXPECT_FALSE(with([](Edit& e) { e.sharpen = 0.2; }));
    EXPECT_FALSE(with([](Edit& e) { e.glow = 0.2; }));
    EXPECT_FALSE(with([](Edit& e) { e.focus = Focus{}; }));
    EXPECT_FALSE(with([](Edit& e) { e.redeye.push_back({0.5, 0.5, 0.1, 0.1}); }));
    EXPECT_FALSE(with([](Edit& e) { e.retouch.push_back({0.5, 0.5, 0.2, 0.2, 0.05}); }));
}

TEST(PhotoRowsExport, IsChargedItsRowsAndAWholePictureOnlyWhereATurnNeedsIt) {
    const std::string big = fixtures::convert_fixture("rows-big.jpg", "-size 6000x4000 xc:gray -quality 85");
    const std::string big_turned = fixtures::with_orientation("rows-big-o6.jpg", big, 6);
    const std::uint64_t file = fs::file_size(big);
    const std::uint64_t whole_picture = 6000ull * 4000 * 3;
    auto charge = [](const std::string& path, std::uint32_t max, std::uint16_t rotate) {
        const auto bytes = rows_export_bytes(path, Edit{}, max, rotate, 85);
        EXPECT_TRUE(bytes.has_value()) << path;
        return bytes.value_or(0);
    };
    // Upright at full size: the file, a few rows and the JPEG; every thread of a large machine
    // finds room in the batch's budget.
    const std::uint64_t upright = charge(big, 0, 0);
    EXPECT_GT(upright, file);
    EXPECT_LT(upright, whole_picture / 3);
    EXPECT_GE(kExportDecodedBudget / upright, 16u);
    EXPECT_LT(charge(big, 2560, 0), upright);
    // A stored rotation holds the exported picture, the file's own orientation the decoded one.
    EXPECT_GT(charge(big, 0, 90), whole_picture);
    EXPECT_GT(charge(big_turned, 0, 0), whole_picture);
    EXPECT_LT(charge(big_turned, 2560, 0), whole_picture * 2);
    EXPECT_FALSE(rows_export_bytes(fixtures::convert_fixture("rows-other.png", "-size 40x30 xc:gray", "PNG24:"),
                                   Edit{}, 0, 0, 85));
}

// A photo rendered whole is charged the most its render and encoding hold at once: a blurred
// copy for each of sharpen, glow and focus beside the picture, the window a crop or a
// straightening makes beside the picture it reads.
TEST(PhotoRowsExport, AnEditedPhotoIsChargedTheCopiesItsRenderHolds) {
    const std::string big = fixtures::convert_fixture("rows-big.jpg", "-size 6000x4000 xc:gray -quality 85");
    const std::uint64_t picture = 6000ull * 4000 * 3;
    auto charge = [&](auto change, std::uint32_t max = 0) {
        Edit e;
        change(e);
        return whole_export_bytes(big, e, max, 0, 85);
    };
    const std::uint64_t plain = charge([](Edit&) {});
    EXPECT_GE(plain, picture);
    EXPECT_LE(plain, picture * 3 / 2);
    EXPECT_GE(charge([](Edit& e) { e.sharpen = 0.5; }), 2 * picture);
    EXPECT_GE(charge([](Edit& e) { e.sharpen = 0.5; e.glow = 0.3; }), 3 * picture);
    EXPECT_GE(charge([](Edit& e) { e.sharpen = 0.5; e.glow = 0.3; e.focus = Focus{}; }), 4 * picture);
    EXPECT_GE(charge([](Edit& e) { e.straighten = 2; }), 2 * picture - picture / 100);
    // Exported smaller: the decode at the DCT scale and the copies at the exported size.
    EXPECT_LT(charge([](Edit& e) { e.sharpen = 0.5; e.glow = 0.3; }, 1000), picture / 4);
    // Exported small from a progressive picture: its decoder holds every full-size coefficient.
    const std::string layered =
        fixtures::convert_fixture("rows-layered.jpg", "-size 6000x4000 xc:red -interlace JPEG -quality 85");
    Edit toned;
    toned.sharpen = 0.5;
    EXPECT_GE(whole_export_bytes(layered, toned, 1000, 0, 85), 6000ull * 4000 * 2);
}

}  // namespace
}  // namespace kestil::edit
