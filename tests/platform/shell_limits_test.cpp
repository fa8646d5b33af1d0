// The loopback transport under clients that misbehave: JSON nested without end, heads
// with bare line feeds, and idle or slow connections that try to take every slot.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A JSON object whose member "a" holds `depth - 1` nested lists: `depth` levels in all.
std::string nested_object(std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port); }

TEST(ShellLimits, DeeplyNestedJsonIsRefusedOnEveryRouteThatReadsJson) {
    ShellHarness shell;
    shell.server_options.max_body_bytes = 1024 * 1024;
    shell.start();
    const std::string deep = nested_object(60000);
    for (const char* route : {"/__invoke/whoami", "/__invoke/grid", "/__window/pick_folder", "/__test/folder-answers"}) {
        HttpReply r = shell.post(route, deep);
        EXPECT_EQ(r.status, 400) << route << ": " << r.body.substr(0, 200);
        EXPECT_EQ(r.body.substr(0, 200), "the request body nests deeper than 64 levels") << route;
    }
    EXPECT_TRUE(shell.seen().empty());
    // Still serving, and the limit itself is allowed.
    HttpReply at_limit = shell.post("/__invoke/echo", nested_object(64));
    EXPECT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 200);
    EXPECT_EQ(shell.post("/__invoke/echo", nested_object(65)).status, 400);
}

TEST(ShellLimits, ABareLineFeedInTheHeadGetsA400AtOnce) {
    ShellHarness shell;
    shell.start();
    const std::string host = host_line(shell.port());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"every line", "GET / HTTP/1.1\n" + host + "\n\n"},
        {"one header line", "GET / HTTP/1.1\r\n" + host + "\n\r\n"},
        {"the request line, head not yet complete", "GET / HTTP/1.1\n"},
    };
    for (const auto& [name, request] : cases) {
        RawConnection c(shell.port());
        const auto sent = Clock::now();
        ASSERT_TRUE(c.send(request)) << name;
        HttpReply r = parse_reply(c.read_all(5000));
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_LT(seconds_since(sent), 2.0) << name;
    }
    // Line feeds in a body are the body's business.
    HttpReply body = shell.post("/__invoke/echo", "{\n\"a\": 1\n}");
    EXPECT_EQ(body.status, 200) << body.body;
}

TEST(ShellLimits, IdleConnectionsAtTheLimitDoNotLockOutATokenBearingRequest) {
    ShellHarness shell;
    shell.start();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (std::size_t i = 0; i < shell.server_options.max_connections; ++i) {
        idle.push_back(std::make_unique<RawConnection>(shell.port()));
        ASSERT_TRUE(idle.back()->ok());
    }
    // One more that sends a byte of its head now and then.
    RawConnection slow(shell.port());
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nX-Slow: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (int i = 0; i < 3; ++i) {
        const auto sent = Clock::now();
        HttpReply r = shell.post("/__invoke/whoami");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "\"main\"");
        EXPECT_LT(seconds_since(sent), 2.0);
        ASSERT_TRUE(slow.send("a"));
    }
}

TEST(ShellLimits, ARequestHeadHasOneDeadlineFromAcceptNotOnePerRead) {
    ShellHarness shell;
    shell.start();
    RawConnection slow(shell.port());
    const auto opened = Clock::now();
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nX-Slow: "));
    RawConnection silent(shell.port());
    bool cut = false;
    while (seconds_since(opened) < 14.0) {
        if (!slow.send("a")) {
            cut = true;
            break;
        }
        // A closed connection reads as the end of the stream.
        std::string got = slow.read_all(500);
        if (got.find("HTTP/1.1 408") != std::string::npos) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut) << "a head sent a byte at a time was still read after 14 s";
    EXPECT_LT(seconds_since(opened), 12.0);
    // A connection that never sent a byte is gone by then too.
    EXPECT_EQ(silent.read_all(1000), "");
    EXPECT_LT(seconds_since(opened), 13.0);
    EXPECT_FALSE(silent.send("GET / HTTP/1.1\r\n\r\n") && silent.read_until("HTTP/1.1", 1000));
}

TEST(ShellLimits, AtTheLimitIdleKeepAliveConnectionsGoFirst) {
    ShellHarness shell;
    shell.server_options.max_connections = 3;
    shell.start();
    const std::string host = host_line(shell.port());
    // One connection that was served and now idles between requests.
    RawConnection kept(shell.port());
    ASSERT_TRUE(kept.send("GET /__test/windows HTTP/1.1\r\n" + host + "\r\nX-Kestil-Token: " + kMainToken + "\r\n\r\n"));
    ASSERT_TRUE(kept.read_until("}"));
    // Two that have sent part of a head.
    RawConnection partial_a(shell.port()), partial_b(shell.port());
    ASSERT_TRUE(partial_a.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(partial_b.send("GET / HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    HttpReply r = shell.post("/__invoke/whoami");
    EXPECT_EQ(r.status, 200) << r.body;
    // The idle one was closed for it; the two mid-head still finish their requests.
    EXPECT_FALSE(kept.read_until("never sent", 2000));
    ASSERT_TRUE(partial_a.send(host + "\r\n\r\n"));
    EXPECT_TRUE(partial_a.read_until("HTTP/1.1 200", 2000)) << partial_a.received();
}

TEST(ShellLimits, RequestsInProgressWithATokenAreNeverCutForANewcomer) {
    ShellHarness shell;
    shell.server_options.max_connections = 4;
    shell.start();
    const std::string stream_request = "GET /__events HTTP/1.1\r\n" + host_line(shell.port()) +
                                       "\r\nX-Kestil-Token: " + kMainToken + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<RawConnection>(shell.port()));
        ASSERT_TRUE(streams.back()->send(stream_request));
        ASSERT_TRUE(streams.back()->read_until(": stream open\n\n"));
    }
    EXPECT_EQ(shell.post("/__invoke/whoami").status, 503);
    shell.core->events()->emit("library-changed", "true");
    for (auto& s : streams) EXPECT_TRUE(s->read_until("event: library-changed\n"));
}

}  // namespace
}  // namespace kestil::testing
