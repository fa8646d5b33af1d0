// The ".trashinfo" record: percent-encoding of the path and the local deletion date.
#include "platform/desktop/trash/trash_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace kestil::platform {
namespace {

// Checks the text of a trash record piece by piece: the escaped path, the date, and both joined in
// the full record. Escaping works on UTF-8 bytes, so one character can become three "%XX" groups,
// and "%" itself becomes "%25". Relative paths are escaped the same way.
TEST(TrashInfo, PathEscapesEverythingButUnreservedBytesAndSlashes) {
    struct Case {
        std::string path, want;
    } cases[] = {
        {"/home/u/a-b_c.d~e/F9.jpg", "/home/u/a-b_c.d~e/F9.jpg"},
        {"/p/a b.jpg", "/p/a%20b.jpg"},
        {"/p/写真.jpg", "/p/%E5%86%99%E7%9C%9F.jpg"},
        {"/p/100%.jpg", "/p/100%25.jpg"},
        {"/p/a\\b?#&=+;,'\"\n.jpg", "/p/a%5Cb%3F%23%26%3D%2B%3B%2C%27%22%0A.jpg"},
        {"relative/x y", "relative/x%20y"},
    };
    for (const auto& c : cases) EXPECT_EQ(trash_path_escape(c.path), c.want) << c.path;
}

TEST(TrashInfo, DeletionDateIsLocalTime) {
    // TZ belongs to the whole process, so its old value, or its absence, is remembered for the
    // other tests.
    std::optional<std::string> saved;
    if (const char* tz = std::getenv("TZ")) saved = tz;
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // "JST-9" means nine hours ahead of UTC, since the sign in TZ is reversed; time 0 is therefore
    // 09:00 there.
    const std::string japan = trash_deletion_date(0);
    const std::string text = trash_info_text("/p/a b.jpg", 0);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const std::string utc = trash_deletion_date(0);
    // The zone is put back before the results are compared.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(japan, "1970-01-01T09:00:00");
    EXPECT_EQ(utc, "1970-01-01T00:00:00");
    EXPECT_EQ(text, "[Trash Info]\nPath=/p/a%20b.jpg\nDeletionDate=1970-01-01T09:00:00\n");
}

}  // namespace
}  // namespace kestil::platform
