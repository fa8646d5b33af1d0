// File name extensions: as written, and lower-cased for the extension tables.
#include "common/file_extension.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

struct ExtensionCase {
    const char* path;
    const char* ext;
};

TEST(FileExtensionLower, TakesTheTextAfterTheLastDot) {
    // A dot that starts the name begins no extension, so ".hidden" and ".mp4" give nothing. A
    // non-UTF-8 extension gives empty text here, though file_extension returns its raw byte.
    const ExtensionCase cases[] = {{"/p/IMG.JPG", "jpg"}, {"/p/.hidden", ""},     {"/p/a.b.PnG", "png"},
                                   {"/p/noext", ""},      {"..", ""},              {"/p/x.tar.gz", "gz"},
                                   {"/p/bad.\xFF", ""},  {"/a/x.tar.MOV", "mov"}, {"/a/..", ""},
                                   {"/a/.mp4", ""}};
    for (const auto& c : cases) EXPECT_EQ(file_extension_lower(c.path), c.ext) << c.path;
}

TEST(FileExtension, PresentEvenWhenEmptyOrNotUtf8) {
    // The optional separates a name ending in a dot, which has an empty extension, from a name
    // with none. A trailing slash is skipped before the name is taken, so "/p/a.JPG/" gives "JPG".
    EXPECT_EQ(file_extension("/p/x."), std::optional<std::string_view>(""));
    EXPECT_EQ(file_extension("/p/bad.\xFF"), std::optional<std::string_view>("\xFF"));
    EXPECT_EQ(file_extension("/p/a.JPG/"), std::optional<std::string_view>("JPG"));
    EXPECT_EQ(file_extension("/p/.hidden"), std::nullopt);
    EXPECT_EQ(file_extension(".."), std::nullopt);
    EXPECT_EQ(file_extension("/p/noext"), std::nullopt);
}

}  // namespace
}  // namespace kestil
