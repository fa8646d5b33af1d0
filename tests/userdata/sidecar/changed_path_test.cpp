// Which directory a watcher's changed path asks to rescan.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/changed_path.h"

namespace kestil::sidecar {
namespace {

namespace fs = std::filesystem;

// An existing directory answers with itself, a media file or sidecar with its folder. For a path
// that is gone the nearest directory that still exists answers: "deleted/deeper/clip.MP4" climbs
// two missing levels to "/album".
TEST(ChangedPath, RescanTargets) {
    testing::TempDir dir;
    const std::string root = dir.path();
    fs::create_directories(root + "/album/sub");
    testing::write_text(root + "/album/IMG_1.JPG", "x");
    testing::write_text(root + "/album/notes.txt", "x");
    testing::write_text(root + "/album/.ormela-vesk.json", "{}");
    testing::write_text(root + "/album/.ORMELA-VESK.JSON", "{}");

    struct Case {
        std::string path;
        std::optional<std::string> target;
    };
    // A missing name without an extension may have been a folder, so its parent is rescanned;
    // ".hidden-gone" counts as such a name. "gone.txt" has an extension that is not a media one
    // and asks for nothing, as do a sidecar's temporary file and a relative path.
    const Case cases[] = {
        {root + "/album", root + "/album"},
        {root + "/album/sub", root + "/album/sub"},
        {root + "/album/IMG_1.JPG", root + "/album"},
        {root + "/album/gone.jpeg", root + "/album"},
        {root + "/album/deleted/deeper/clip.MP4", root + "/album"},
        {root + "/album/notes.txt", std::nullopt},
        {root + "/album/gone.txt", std::nullopt},
        {root + "/album/.ormela-vesk.json", root + "/album"},
        {root + "/album/gone-dir/.ormela-vesk.json", root + "/album"},
        {root + "/album/.ORMELA-VESK.JSON", std::nullopt},
        {root + "/album/.ormela-vesk.json.123-4.tmp", std::nullopt},
        {root + "/album/gone-folder", root + "/album"},
        {root + "/album/.hidden-gone", root + "/album"},
        {"relative/gone.jpg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_changed_path(c.path), c.target) << c.path;
}

TEST(ChangedPath, MediaTestIsReplaceable) {
    testing::TempDir dir;
    auto only_raw = [](std::string_view p) { return p.ends_with(".raw"); };
    // The given test takes the place of the built-in one, not a place beside it: ".raw" now counts
    // and ".jpg" no longer does. Neither file exists, so the name alone decides.
    EXPECT_EQ(classify_changed_path(dir.path() + "/x.raw", only_raw), std::optional<std::string>(dir.path()));
    EXPECT_EQ(classify_changed_path(dir.path() + "/x.jpg", only_raw), std::nullopt);
}

TEST(ChangedPath, MediaExtensions) {
    for (const char* yes : {"a.jpg", "a.JPG", "b.HeIc", "c.m2ts", "d.3gp", "/x/y.dng"}) EXPECT_TRUE(has_media_extension(yes)) << yes;
    // A leading dot starts a hidden name, not an extension, so ".jpg" has none. Only the last
    // extension counts, which keeps "a.jpg.tmp" out.
    for (const char* no : {"a.txt", ".jpg", "jpg", "a.jpg.tmp", "a.", ".."}) EXPECT_FALSE(has_media_extension(no)) << no;
}

}  // namespace
}  // namespace kestil::sidecar
