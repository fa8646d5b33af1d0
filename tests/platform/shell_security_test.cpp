// The loopback transport's request checks: token, Host, Origin, cookie, CORS.
#include <gtest/gtest.h>

#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

struct GuardCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
    int status;
};

TEST(ShellSecurity, RequestChecks) {
    ShellHarness shell;
    shell.start();
    const std::string port = std::to_string(shell.port());
    const std::vector<GuardCase> cases = {
        {"no token at all", {}, "/", 401},
        {"wrong header token", {{"X-Kestil-Token", "nope-nope-nope-nope"}}, "/", 403},
        {"wrong query token", {}, "/?token=nope-nope-nope-nope", 403},
        {"wrong cookie token", {{"Cookie", "kestil_token_" + port + "=nope-nope-nope"}}, "/", 403},
        {"a cookie of another port is no credential", {{"Cookie", "kestil_token_1=" + kMainToken}}, "/", 401},
        {"header token", {{"X-Kestil-Token", kMainToken}}, "/", 200},
        {"query token", {}, "/?token=" + kMainToken, 200},
        {"cookie token", {{"Cookie", "a=b; kestil_token_" + port + "=" + kMainToken}}, "/", 200},
        {"foreign Host (rebinding)", {{"Host", "attacker.example:" + port}, {"X-Kestil-Token", kMainToken}}, "/", 403},
        {"loopback Host with another port", {{"Host", "127.0.0.1:1"}, {"X-Kestil-Token", kMainToken}}, "/", 403},
        {"localhost Host", {{"Host", "localhost:" + port}, {"X-Kestil-Token", kMainToken}}, "/", 200},
        {"foreign Origin", {{"Origin", "http://attacker.example"}, {"X-Kestil-Token", kMainToken}}, "/", 403},
        {"null Origin", {{"Origin", "null"}, {"X-Kestil-Token", kMainToken}}, "/", 403},
        {"Origin of another local port", {{"Origin", "http://127.0.0.1:1"}, {"X-Kestil-Token", kMainToken}}, "/", 403},
        {"own Origin", {{"Origin", "http://127.0.0.1:" + port}, {"X-Kestil-Token", kMainToken}}, "/", 200},
        {"a wrong header token is not rescued by a good cookie",
         {{"X-Kestil-Token", "nope-nope-nope-nope"}, {"Cookie", "kestil_token_" + port + "=" + kMainToken}}, "/", 403},
    };
    for (const auto& c : cases) {
        HttpReply r = http_call(shell.port(), {"GET", c.target, c.headers, ""});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    }
}

TEST(ShellSecurity, RefusalsReachNoHandler) {
    ShellHarness shell;
    shell.start();
    auto r = http_call(shell.port(), {"POST", "/__invoke/whoami", {{"Origin", "http://attacker.example"},
                                                                    {"X-Kestil-Token", kMainToken}}, "{}"});
    EXPECT_EQ(r.status, 403);
    r = http_call(shell.port(), {"POST", "/__invoke/whoami", {}, "{}"});
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(shell.seen().empty());
}

TEST(ShellSecurity, QueryTokenSetsAStrictHttpOnlyCookieThatThenAuthenticates) {
    ShellHarness shell;
    shell.start();
    HttpReply first = http_call(shell.port(), {"GET", "/?token=" + kMainToken, {}, ""});
    ASSERT_EQ(first.status, 200);
    const std::string cookie = first.header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
    const std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(pair, "kestil_token_" + std::to_string(shell.port()) + "=" + kMainToken);

    HttpReply later = http_call(shell.port(), {"POST", "/__invoke/whoami", {{"Cookie", pair}}, "{}"});
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(later.body, "\"main\"");
    EXPECT_FALSE(later.has("set-cookie"));
}

TEST(ShellSecurity, NoReplyGrantsCrossOriginAccess) {
    ShellHarness shell;
    shell.hooks.protocols["media"] = [](const shell::ProtocolRequest&) {
        shell::ProtocolResponse r;
        r.headers = {{"Content-Type", "image/jpeg"}, {"Access-Control-Allow-Origin", "*"}};
        r.body = "jpeg";
        return r;
    };
    shell.start();
    const std::vector<HttpReply> replies = {
        shell.get("/"),
        shell.get("/media/1"),
        shell.post("/__invoke/whoami"),
        shell.post("/__invoke/fail"),
        shell.get("/no-such-file"),
        http_call(shell.port(), {"GET", "/", {}, ""}),
        shell.call({"OPTIONS", "/__invoke/whoami", {{"Origin", "http://attacker.example"}}, ""}),
    };
    for (const auto& r : replies) {
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.has("access-control-allow-origin")) << r.status << " " << r.body;
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "jpeg");
}

TEST(ShellSecurity, OversizedAndChunkedBodiesAreRefusedUnread) {
    ShellHarness shell;
    shell.start();
    HttpCall big{"POST", "/__invoke/whoami", {{"X-Kestil-Token", kMainToken}, {"Content-Length", "10000000"}}, ""};
    big.send_length = false;
    EXPECT_EQ(http_call(shell.port(), big).status, 413);
    HttpCall chunked{"POST", "/__invoke/whoami", {{"X-Kestil-Token", kMainToken}, {"Transfer-Encoding", "chunked"}}, ""};
    chunked.send_length = false;
    EXPECT_EQ(http_call(shell.port(), chunked).status, 411);
    EXPECT_TRUE(shell.seen().empty());
}

}  // namespace
}  // namespace kestil::testing
