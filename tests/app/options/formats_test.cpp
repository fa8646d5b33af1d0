// Which extensions the format switches enable and disable.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options/app_options.h"
#include "app/options/formats.h"
#include "common/media_formats.h"

namespace kestil::app {
namespace {

using List = std::vector<std::string>;

// Checks how the format switches in AppOptions turn into two extension lists, one disabled and one
// enabled. Each row starts from the default options, applies a small change and compares both
// lists element by element, so order and duplicates count as well as content. This list gives the
// expected order of the enabled extensions; the two below give the order of the disabled ones. A
// separate test checks that the media format table names only switches that exist in the options.
const List kAllKnown = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tga", "psd", "heic",
                        "heif", "tif", "tiff", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2",
                        "raf", "mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};
// The same 21 photo extensions as above but in another order: here bmp and gif come before png,
// and webp follows tiff. Disabled lists follow this order, so the two constants cannot replace
// each other.
const List kPhotosTableOrder = {"jpg", "jpeg", "jpe", "bmp", "gif", "png", "tga", "psd", "tif", "tiff", "webp",
                                "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
const List kVideos = {"mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

// Keeps the order of the first list, so an expected enabled list stays in the order of kAllKnown.
List without(const List& all, const List& gone) {
    List out;
    for (const auto& e : all)
        if (std::find(gone.begin(), gone.end(), e) == gone.end()) out.push_back(e);
    return out;
}

// Keeps duplicates, which the row with photos and jpg both off relies on: 21 photo entries plus a
// second jpg make 22.
List concat(List a, const List& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::function<void(AppOptions&)> change;
    List disabled;
    List enabled;
};

TEST(FormatSwitches, ExtensionLists) {
    // Listed in the order of the photo table, because this is also the expected disabled list when
    // the raw group is off.
    const List raws = {"cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
    const std::vector<Case> cases = {
        {"defaults", [](AppOptions&) {}, {}, kAllKnown},
        {"photos off", [](AppOptions& o) { o.scan_photos = false; }, kPhotosTableOrder, kVideos},
        {"photos off and jpg off lists jpg twice",
         [](AppOptions& o) {
             o.scan_photos = false;
             o.formats.jpg = false;
         },
         concat(kPhotosTableOrder, {"jpg"}), kVideos},
        {"tiff group off", [](AppOptions& o) { o.formats.tiff = false; }, {"tif", "tiff"},
         without(kAllKnown, {"tif", "tiff"})},
        {"four-letter tiff off", [](AppOptions& o) { o.formats.tiff_ext = false; }, {"tiff"},
         without(kAllKnown, {"tiff"})},
        {"tif off", [](AppOptions& o) { o.formats.tif = false; }, {"tif"}, without(kAllKnown, {"tif"})},
        {"heif group off", [](AppOptions& o) { o.formats.heif = false; }, {"heic", "heif"},
         without(kAllKnown, {"heic", "heif"})},
        {"heic off", [](AppOptions& o) { o.formats.heic = false; }, {"heic"}, without(kAllKnown, {"heic"})},
        {"heif extension off", [](AppOptions& o) { o.formats.heif_ext = false; }, {"heif"},
         without(kAllKnown, {"heif"})},
        {"raw group off", [](AppOptions& o) { o.formats.raw = false; }, raws, without(kAllKnown, raws)},
        {"video group off", [](AppOptions& o) { o.formats.video = false; }, kVideos,
         without(kAllKnown, kVideos)},
        {"3gp off", [](AppOptions& o) { o.formats.video_3gp = false; }, {"3gp"}, without(kAllKnown, {"3gp"})},
        {"single switches, table order",
         [](AppOptions& o) {
             // The switches are turned off in the order wmv, png, bmp, while the expected list is
             // bmp, png, wmv: the table decides the order, not the sequence of changes.
             o.formats.wmv = false;
             o.formats.png = false;
             o.formats.bmp = false;
         },
         {"bmp", "png", "wmv"}, without(kAllKnown, {"bmp", "png", "wmv"})},
        {"nothing left",
         [](AppOptions& o) {
             // Photos go through the scan switch and videos through their group switch; together
             // they disable all 30 extensions and leave the enabled list empty.
             o.scan_photos = false;
             o.formats.video = false;
         },
         concat(kPhotosTableOrder, kVideos), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each row keep one row's change from leaking into the next.
        AppOptions o = default_app_options();
        c.change(o);
        EXPECT_EQ(disabled_extensions(o), c.disabled);
        EXPECT_EQ(enabled_extensions(o), c.enabled);
    }
}

}  // namespace
}  // namespace kestil::app

namespace kestil::app {
namespace {

// Every row of the media-formats table names a switch of the options, and so does its group.
TEST(FormatSwitches, EveryFormatRowNamesRealSwitches) {
    // Compares by name, so a misspelt or renamed option in the format table is caught here.
    auto is_switch = [](std::string_view name) {
        return std::any_of(kFormatFields.begin(), kFormatFields.end(), [&](const auto& f) { return f.name == name; });
    };
    for (const auto& format : formats::kMediaFormats) {
        EXPECT_TRUE(is_switch(format.option)) << format.extension;
        // A format without a group has no group switch to look up.
        if (format.group != formats::FormatGroup::none) {
            EXPECT_TRUE(is_switch(formats::group_option(format.group)));
        }
    }
}

}  // namespace
}  // namespace kestil::app
