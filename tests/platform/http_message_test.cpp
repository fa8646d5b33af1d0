// Request head parsing and the small text helpers of the transport.
#include <gtest/gtest.h>

#include "platform/shell/http/http_message.h"

namespace kestil::shell::http {
namespace {

// These tests cover the steps from received bytes to a usable request: scan_head finds where the
// head ends, parse_request_head takes the head apart or names the reason for refusing it, and the
// text helpers decode parts of the target. Most are tables of inputs with the exact expected
// result, so a changed error text has to be changed here too.
TEST(HttpHead, AcceptedHeads) {
    // The head is passed without its closing blank line, since finding that is the work of
    // scan_head.
    auto r = parse_request_head("POST /__invoke/grid?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nContent-Length: 12\r\n"
                                "X-A: 1\r\nx-a: 2\r\nConnection: close");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->request.method, "POST");
    EXPECT_EQ(r->request.path, "/__invoke/grid");
    EXPECT_EQ(r->request.query, "x=1");
    EXPECT_EQ(*r->content_length, 12u);
    // Field names match without regard to case, and repeated fields are joined in order with a
    // comma: "X-A: 1" and "x-a: 2" read as "1, 2".
    EXPECT_EQ(*r->request.header("x-a"), "1, 2");
    // HTTP/1.1 keeps the connection by default; "Connection: close" overrides that.
    EXPECT_FALSE(r->keep_alive);

    auto old = parse_request_head("GET / HTTP/1.0\r\nHost: a");
    ASSERT_TRUE(old.ok());
    // HTTP/1.0 is the other way round: with no Connection field the connection is not kept.
    EXPECT_FALSE(old->keep_alive);
    auto chunked = parse_request_head("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked");
    ASSERT_TRUE(chunked.ok());
    EXPECT_TRUE(chunked->chunked);
}

TEST(HttpHead, RefusedHeads) {
    // Two different lengths, or a length next to a transfer encoding, would give two answers to
    // where the body ends, so such heads are refused instead of one field winning.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty request line"},
        {"GET /\r\nHost: a", "malformed request line"},
        {"GET  / HTTP/1.1", "malformed request line"},
        {"GET http://evil/ HTTP/1.1", "request target must be an absolute path"},
        {"GET * HTTP/1.1", "request target must be an absolute path"},
        {"GET / HTTP/2.0", "unsupported HTTP version"},
        {"G(T / HTTP/1.1", "malformed method"},
        {"GET /\x01 HTTP/1.1", "request target holds a control or non-ASCII byte"},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded", "folded header lines are not accepted"},
        {"GET / HTTP/1.1\r\nNoColon", "malformed header line"},
        {"GET / HTTP/1.1\r\nBad Name: 1", "malformed header name"},
        {"GET / HTTP/1.1\r\nContent-Length: 1x", "malformed Content-Length"},
        {"GET / HTTP/1.1\r\nContent-Length: -1", "malformed Content-Length"},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2", "conflicting Content-Length fields"},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked", "Content-Length together with Transfer-Encoding"},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip", "unsupported Transfer-Encoding"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b", "more than one Host field"},
        {"GET / HTTP/1.1\r\nX: a\x01b", "control byte in a header value"},
    };
    for (const auto& [head, error] : cases) {
        auto r = parse_request_head(head);
        ASSERT_FALSE(r.ok()) << head;
        EXPECT_EQ(r.error(), error) << head;
    }
}

TEST(HttpHead, Framing) {
    using State = HeadScan::State;
    struct Case {
        const char* name;
        std::string received;
        State state;
        // head_length leaves out the blank line and body_offset is past it, so they differ by 4.
        // In the first case 14 bytes of request line, 2 of line end and 7 of "Host: a" make 23,
        // and the body starts at 27.
        std::size_t head_length = 0, body_offset = 0;
    };
    const std::vector<Case> cases = {
        {"complete head", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::Complete, 23, 27},
        {"complete head with a body that has bare line feeds", "POST / HTTP/1.1\r\n\r\n{\n}", State::Complete, 15, 19},
        {"not yet complete", "GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete},
        {"not yet complete, ends in CR", "GET / HTTP/1.1\r", State::Incomplete},
        {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", State::BareLineFeed},
        {"one bare line feed", "GET / HTTP/1.1\r\nHost: a\n\r\n", State::BareLineFeed},
        {"a bare line feed before the head is complete", "GET / HTTP/1.1\n", State::BareLineFeed},
        {"a line feed first", "\n", State::BareLineFeed},
    };
    for (const auto& c : cases) {
        HeadScan s = scan_head(c.received);
        EXPECT_EQ(s.state, c.state) << c.name;
        // The two offsets are checked only for a complete head.
        if (c.state != State::Complete) continue;
        EXPECT_EQ(s.head_length, c.head_length) << c.name;
        EXPECT_EQ(s.body_offset, c.body_offset) << c.name;
    }
    // Resuming where the last scan stopped finds a terminator split across reads.
    std::string got = "GET / HTTP/1.1\r\nHost: a\r";
    // The text stops after the first byte of the four-byte terminator. The resumed scan must still
    // match that byte with the three that arrive later.
    HeadScan first = scan_head(got);
    ASSERT_EQ(first.state, State::Incomplete);
    got += "\n\r\nbody";
    HeadScan second = scan_head(got, first.scanned);
    EXPECT_EQ(second.state, State::Complete);
    EXPECT_EQ(got.substr(second.body_offset), "body");
}

TEST(HttpText, PercentDecoding) {
    // Each row holds the input, whether a plus stands for a space, and the decoded bytes.
    const std::vector<std::tuple<std::string, bool, std::string>> ok = {
        {"a%20b", false, "a b"}, {"a+b", false, "a+b"}, {"a+b", true, "a b"}, {"%E3%81%82", false, "\xe3\x81\x82"}, {"", false, ""}};
    for (const auto& [in, plus, out] : ok) {
        auto r = percent_decode(in, plus);
        ASSERT_TRUE(r.ok()) << in;
        EXPECT_EQ(*r, out);
    }
    // Cut-off and non-hex escapes fail, and so does "%00", which is well formed but would put a
    // zero byte into the text.
    for (const char* bad : {"%", "%2", "%zz", "a%0", "%00"}) EXPECT_FALSE(percent_decode(bad).ok()) << bad;
}

TEST(HttpText, QueryLookup) {
    // The value is decoded once: "%2B" becomes a plus, and that plus is not turned into a space
    // afterwards.
    EXPECT_EQ(query_value("a=1&token=x%2By&b", "token"), "x+y");
    EXPECT_EQ(query_value("tokens=1", "token"), std::nullopt);
    // A value that cannot be decoded reads as absent, while a name without "=" is present with an
    // empty value.
    EXPECT_EQ(query_value("token=%zz", "token"), std::nullopt);
    EXPECT_EQ(query_value("b&token", "token"), "");
}

}  // namespace
}  // namespace kestil::shell::http
