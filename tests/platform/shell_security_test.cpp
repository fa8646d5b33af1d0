// The loopback transport's request checks: where the token may travel, Host, Origin, CORS.
#include <gtest/gtest.h>

#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

// Sends hand-made requests to a running shell and checks which are let through, with the token in
// a header, path, query or cookie and with various Host and Origin values. A table covers the
// single-request cases; further tests check that refused calls never reach the command handler and
// that replies neither set cookies nor open the shell to other origins. Most requests go through
// `http_call` directly, because the harness's own helpers would add the main token. The event
// stream needs a raw connection, since its reply does not end.
struct GuardCase {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
};

// Puts the path it was given into the body, so a test can see what the shell passed on.
shell::ProtocolHandler fake_media() {
    return [](const shell::ProtocolRequest& req) {
        shell::ProtocolResponse r;
        r.headers = {{"Content-Type", "image/jpeg"}};
        r.body = "jpeg " + req.path;
        return r;
    };
}

TEST(ShellSecurity, RequestChecks) {
    ShellHarness shell;
    shell.hooks.protocols["media"] = fake_media();
    shell.start();
    // The port is known only once the shell is running, and the Host, Origin and cookie rows have
    // to name it.
    const std::string port = std::to_string(shell.port());
    const std::pair<std::string, std::string> main_header{"X-Kestil-Token", kMainToken};
    // The status tells the cases apart: 401 when a call brings no token where one is accepted, 403
    // when a token is wrong or Host or Origin is foreign, and 404 when a path token stands before
    // something that does not take one. In the row with two windows' tokens each is valid alone,
    // but they disagree, so the request is refused.
    const std::vector<GuardCase> cases = {
        // The page's own files carry no secret: a reload at "/" needs no token.
        {"page without a token", "/", {}, 200},
        {"page with the header token", "/", {main_header}, 200},
        {"page with a wrong header token", "/", {{"X-Kestil-Token", "nope-nope-nope-nope"}}, 403},
        {"page address with our token", "/?token=" + kMainToken, {}, 200},
        {"page address with a stale token", "/?token=nope-nope-nope-nope", {}, 403},
        // Calls carry the token in the header only.
        {"call without a token", "/__test/windows", {}, 401},
        {"call with the header token", "/__test/windows", {main_header}, 200},
        {"call with a wrong header token", "/__test/windows", {{"X-Kestil-Token", "nope-nope-nope-nope"}}, 403},
        {"a cookie is no credential", "/__test/windows", {{"Cookie", "kestil_token_" + port + "=" + kMainToken}}, 401},
        {"a query token is no credential", "/__test/windows?token=" + kMainToken, {}, 401},
        {"a path token is not for calls", "/t/" + kMainToken + "/__test/windows", {}, 404},
        // Picture addresses carry it in their path (or the header).
        {"picture without a token", "/media/1", {}, 401},
        {"picture with its token in the path", "/t/" + kMainToken + "/media/1", {}, 200},
        {"picture with the header token", "/media/1", {main_header}, 200},
        {"picture with a wrong path token", "/t/nope-nope-nope-nope/media/1", {}, 403},
        {"picture with an empty path token", "/t//media/1", {}, 403},
        {"path and header tokens of two windows", "/t/" + kSplashToken + "/media/1", {main_header}, 403},
        {"a path token before a page file", "/t/" + kMainToken + "/index.html", {}, 404},
        {"the path token names the window", "/t/" + kSplashToken + "/__events", {}, 403},
        // Host and Origin.
        {"foreign Host (rebinding)", "/__test/windows", {{"Host", "attacker.example:" + port}, main_header}, 403},
        {"foreign Host for a page file", "/", {{"Host", "attacker.example:" + port}}, 403},
        {"loopback Host with another port", "/__test/windows", {{"Host", "127.0.0.1:1"}, main_header}, 403},
        {"localhost Host", "/__test/windows", {{"Host", "localhost:" + port}, main_header}, 200},
        {"foreign Origin", "/__test/windows", {{"Origin", "http://attacker.example"}, main_header}, 403},
        {"null Origin", "/__test/windows", {{"Origin", "null"}, main_header}, 403},
        {"Origin of another local port", "/__test/windows", {{"Origin", "http://127.0.0.1:1"}, main_header}, 403},
        {"Origin of another local port for a picture", "/t/" + kMainToken + "/media/1", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"own Origin", "/__test/windows", {{"Origin", "http://127.0.0.1:" + port}, main_header}, 200},
    };
    for (const auto& c : cases) {
        HttpReply r = http_call(shell.port(), {"GET", c.target, c.headers, ""});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    }
    // The handler sees only the part after `/media/`, without the token, and still
    // percent-encoded: a decoded `%2F` would look like a path separator.
    EXPECT_EQ(http_call(shell.port(), {"GET", "/t/" + kMainToken + "/media/a%2Fb", {}, ""}).body, "jpeg a%2Fb");
}

TEST(ShellSecurity, RefusalsReachNoHandler) {
    ShellHarness shell;
    shell.start();
    // The token is right here, so the foreign Origin alone must cause the refusal.
    auto r = http_call(shell.port(), {"POST", "/__invoke/whoami", {{"Origin", "http://attacker.example"},
                                                                    {"X-Kestil-Token", kMainToken}}, "{}"});
    EXPECT_EQ(r.status, 403);
    r = http_call(shell.port(), {"POST", "/__invoke/whoami", {}, "{}"});
    EXPECT_EQ(r.status, 401);
    // The right token in the path does not help either: commands are not served under `/t/`.
    r = http_call(shell.port(), {"POST", "/t/" + kMainToken + "/__invoke/whoami", {}, "{}"});
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(shell.seen().empty());
}

// Cookies are not kept apart by port: any other server on 127.0.0.1 would be sent one.
TEST(ShellSecurity, NoReplySetsACookie) {
    ShellHarness shell;
    shell.hooks.protocols["media"] = fake_media();
    shell.start();
    const std::vector<HttpReply> replies = {
        http_call(shell.port(), {"GET", "/?token=" + kMainToken, {}, ""}),
        http_call(shell.port(), {"GET", "/", {}, ""}),
        shell.post("/__invoke/whoami"),
        http_call(shell.port(), {"GET", "/t/" + kMainToken + "/media/1", {}, ""}),
    };
    for (const auto& r : replies) {
        // Checked first so that the missing cookie is seen on replies that succeeded, not on
        // refusals.
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_FALSE(r.has("set-cookie")) << r.header("set-cookie");
    }
}

TEST(ShellSecurity, TheEventStreamOpensWithItsTokenInThePath) {
    ShellHarness shell;
    shell.start();
    RawConnection c(shell.port());
    ASSERT_TRUE(c.send("GET /t/" + kMainToken + "/__events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                       "\r\nAccept: text/event-stream\r\n\r\n"));
    // Waits for the opening line before emitting, because an event sent before the stream is
    // registered might not reach it. A line that starts with a colon is a comment in the event
    // stream format, so a browser ignores it.
    ASSERT_TRUE(c.read_until(": stream open\n\n")) << c.received();
    shell.core->events()->emit("library-changed", "true");
    // The blank line at the end matters: it is what makes a browser deliver the event.
    EXPECT_TRUE(c.read_until("event: library-changed\ndata: true\n\n"));
}

TEST(ShellSecurity, NoReplyGrantsCrossOriginAccess) {
    ShellHarness shell;
    // The handler itself tries to allow all origins, so the shell has to remove the header and not
    // merely avoid adding it.
    shell.hooks.protocols["media"] = [](const shell::ProtocolRequest&) {
        shell::ProtocolResponse r;
        r.headers = {{"Content-Type", "image/jpeg"}, {"Access-Control-Allow-Origin", "*"}};
        r.body = "jpeg";
        return r;
    };
    shell.start();
    // Covers page files, a picture, a command that works and one that fails, a missing file, a
    // request without a token and the OPTIONS request a browser sends ahead of a cross-origin
    // call.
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
    // Shows that the picture really came from the handler that sets the header, so its absence is
    // not just the effect of a refusal.
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "jpeg");
}

TEST(ShellSecurity, OversizedAndChunkedBodiesAreRefusedUnread) {
    ShellHarness shell;
    shell.start();
    // Announces 10,000,000 bytes against the harness's limit of 65,536 and sends none of them. The
    // 413 must come from the announced length alone; a server that waited for the body would get
    // nothing.
    HttpCall big{"POST", "/__invoke/whoami", {{"X-Kestil-Token", kMainToken}, {"Content-Length", "10000000"}}, ""};
    // Keeps the client from adding a length of its own, which would contradict the header given
    // above.
    big.send_length = false;
    EXPECT_EQ(http_call(shell.port(), big).status, 413);
    // A chunked body does not say its size in advance, so it cannot be held against the limit up
    // front; it is refused with 411, which asks for a length.
    HttpCall chunked{"POST", "/__invoke/whoami", {{"X-Kestil-Token", kMainToken}, {"Transfer-Encoding", "chunked"}}, ""};
    chunked.send_length = false;
    EXPECT_EQ(http_call(shell.port(), chunked).status, 411);
    EXPECT_TRUE(shell.seen().empty());
}

}  // namespace
}  // namespace kestil::testing
