// The media-formats table: one row per extension, found by lower-cased extension or by path.
#include "common/media_formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestil::formats {
namespace {

// Checks the media-formats table itself, then the two ways of finding a row in it. The first test
// walks all rows for duplicates and for flags that disagree with the group; the second looks up
// paths, compares the row's properties, and repeats the lookup by extension.
TEST(MediaFormats, OneRowPerExtensionAndOption) {
    std::set<std::string_view> extensions, options;
    for (const auto& f : kMediaFormats) {
        // insert().second is false when the value is already in the set, so a repeated row is
        // reported by its extension.
        EXPECT_TRUE(extensions.insert(f.extension).second) << f.extension;
        EXPECT_TRUE(options.insert(f.option).second) << f.option;
        EXPECT_EQ(f.raw, f.group == FormatGroup::raw) << f.extension;
        EXPECT_EQ(f.video, f.group == FormatGroup::video) << f.extension;
    }
    // Adding or removing a row means changing this count too.
    EXPECT_EQ(extensions.size(), 30u);
}

TEST(MediaFormats, LookUpByPathAndExtension) {
    struct Case {
        const char* path;
        const char* extension;  // nullptr: not a media format
        bool video, raw, excludable, plain;
    } cases[] = {
        {"/p/IMG.JPG", "jpg", false, false, false, true},  {"/p/a.b.PnG", "png", false, false, true, true},
        {"/p/x.CR3", "cr3", false, true, true, false},      {"/p/clip.3GP", "3gp", true, false, true, false},
        {"/p/x.tiff", "tiff", false, false, true, false},   {"/p/x.HEIC", "heic", false, false, true, false},
        {"/p/notes.txt", nullptr, false, false, false, false}, {"/p/.jpg", nullptr, false, false, false, false},
        {"/p/noext", nullptr, false, false, false, false},     {"..", nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        const MediaFormat* f = media_format_of_path(c.path);
        // Paths without a known extension end here, before the row is dereferenced. "/p/.jpg" is
        // one of them: a name that is only a dot and an extension has no extension.
        if (c.extension == nullptr) {
            EXPECT_EQ(f, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(f->extension, c.extension);
        EXPECT_EQ(f->video, c.video) << c.path;
        EXPECT_EQ(f->raw, c.raw) << c.path;
        EXPECT_EQ(f->excludable(), c.excludable) << c.path;
        EXPECT_EQ(f->plain_picture(), c.plain) << c.path;
        // Compares pointers: both lookups must return the same table row, not merely equal
        // contents.
        EXPECT_EQ(media_format_of_extension(c.extension), f);
    }
    EXPECT_EQ(media_format_of_extension(""), nullptr);
    // Only the path lookup folds case: "/p/IMG.JPG" above finds "jpg", while a bare "JPG" finds
    // nothing.
    EXPECT_EQ(media_format_of_extension("JPG"), nullptr);  // the caller lower-cases
}

}  // namespace
}  // namespace kestil::formats
