// The system's error texts: the form logs keep, and the one a user reads in the process locale.
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/i18n.h"

namespace kestil::platform {
namespace {

TEST(OsError, TheLogFormKeepsTheSystemsText) {
    EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(OsError, TheUsersFormFollowsTheLocaleAndKeepsTheNumber) {
    struct Case {
        int error;
        const char* en;
        const char* ja;
    } cases[] = {
        {EPIPE, "Broken pipe (os error 32)", "接続先が閉じられています（OS エラー 32）"},
        {EACCES, "Permission denied (os error 13)", "アクセスが拒否されました（OS エラー 13）"},
        {ENOENT, "No such file or directory (os error 2)", "ファイルまたはフォルダーがありません（OS エラー 2）"},
        {ENOTSUP, "Operation not supported (os error 95)", "この操作には対応していません（OS エラー 95）"},
        // No words for it in the catalogue: English has the system's, Japanese says so.
        {EKEYREVOKED, "Key has been revoked (os error 128)", "システムエラー（OS エラー 128）"},
        {4000, "Unknown error 4000 (os error 4000)", "システムエラー（OS エラー 4000）"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        EXPECT_EQ(local_os_error_text(c.error), c.en);
        ASSERT_TRUE(i18n::set_locale("ja").ok());
        EXPECT_EQ(local_os_error_text(c.error), c.ja);
    }
}

}  // namespace
}  // namespace kestil::platform
