// Event delivery over Server-Sent Events and the protocols' streamed replies.
#include <gtest/gtest.h>

#include "platform/shell/stream_event_hub.h"
#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

// The token decides who the shell takes the caller for, so tests pass it in and leave the rest
// fixed. The port goes into the Host header, which HTTP/1.1 requires, and the blank line at the
// end completes the request.
std::string events_request(std::uint16_t port, const std::string& token) {
    return "GET /__events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Kestil-Token: " + token +
           "\r\nAccept: text/event-stream\r\n\r\n";
}

TEST(ShellEvents, AnEmittedEventReachesEveryOpenStream) {
    ShellHarness shell;
    shell.start();
    RawConnection a(shell.port()), b(shell.port());
    ASSERT_TRUE(a.send(events_request(shell.port(), kMainToken)));
    ASSERT_TRUE(b.send(events_request(shell.port(), kMainToken)));
    // The stream opens only once it is subscribed, so nothing emitted afterwards is lost.
    ASSERT_TRUE(a.read_until(": stream open\n\n"));
    ASSERT_TRUE(b.read_until(": stream open\n\n"));
    EXPECT_NE(a.received().find("Content-Type: text/event-stream; charset=utf-8"), std::string::npos);

    // Both streams are confirmed open by now, so each must get both events. The expected text is
    // one string holding the two frames back to back, which checks their order and that nothing
    // comes between them.
    shell.core->events()->emit("library-changed", "true");
    shell.core->events()->emit("scan-progress", R"({"root":"/p","done":1,"total":2,"finished":false,"error":null})");
    const std::string frames =
        "event: library-changed\ndata: true\n\n"
        "event: scan-progress\ndata: {\"root\":\"/p\",\"done\":1,\"total\":2,\"finished\":false,\"error\":null}\n\n";
    EXPECT_TRUE(a.read_until(frames)) << a.received();
    EXPECT_TRUE(b.read_until(frames)) << b.received();
}

TEST(ShellEvents, OnlyMainMayListen) {
    ShellHarness shell;
    shell.start();
    // The splash token gets a 403 with a plain body instead of an open stream, so an ordinary
    // request that reads a whole reply is enough here.
    HttpReply r = shell.get("/__events", kSplashToken);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "Command event.listen not allowed by ACL");
}

TEST(ShellEvents, StreamsEndWhenTheShellStops) {
    ShellHarness shell;
    shell.start();
    RawConnection a(shell.port());
    ASSERT_TRUE(a.send(events_request(shell.port(), kMainToken)));
    // Waiting for the opening line makes sure that stop() meets an established stream and not a
    // request still being handled.
    ASSERT_TRUE(a.read_until(": stream open\n\n"));
    shell.core->stop();
    EXPECT_FALSE(a.read_until("never sent"));
}

TEST(ShellEvents, FrameFormat) {
    EXPECT_EQ(shell::format_sse_event("x", "{\"a\":1}"), "event: x\ndata: {\"a\":1}\n\n");
    // A payload line break must not end the frame early.
    EXPECT_EQ(shell::format_sse_event("x", "[1,\n2]"), "event: x\ndata: [1,\ndata: 2]\n\n");
    // A line break in the event name becomes a space, because the name has to fit on one field
    // line. A payload break is kept instead, by starting another data line.
    EXPECT_EQ(shell::format_sse_event("a\nb", "1"), "event: a b\ndata: 1\n\n");
}

TEST(ShellEvents, AReaderThatFallsBehindIsDroppedWithoutBlockingTheEmitter) {
    shell::EventHub hub;
    auto slow = hub.subscribe();
    auto live = hub.subscribe();
    // The live reader takes each frame at once and never has more than one waiting, while the slow
    // one reads nothing and ends the loop with exactly kQueueLimit frames queued.
    for (std::size_t i = 0; i < shell::EventHub::kQueueLimit; ++i) {
        hub.emit("e", std::to_string(i));
        std::string frame;
        ASSERT_EQ(live.try_recv(frame), RecvStatus::Ok);
    }
    // A queue that is exactly full is still within the limit; it takes one more event to drop the
    // reader.
    EXPECT_EQ(hub.subscriber_count(), 2u);
    hub.emit("e", "overflow");
    EXPECT_EQ(hub.subscriber_count(), 1u);
    std::string frame;
    EXPECT_EQ(live.try_recv(frame), RecvStatus::Ok);
    EXPECT_EQ(frame, "event: e\ndata: overflow\n\n");
    // The dropped reader drains what it had, then learns the stream ended.
    std::size_t drained = 0;
    while (slow.try_recv(frame) == RecvStatus::Ok) ++drained;
    // The overflow frame is not among these: the slow reader keeps the kQueueLimit frames queued
    // before it was dropped.
    EXPECT_EQ(drained, shell::EventHub::kQueueLimit);
    // The loop above stops at any status but Ok, so this further call is what tells an ended
    // stream from one that is merely empty.
    EXPECT_EQ(slow.try_recv(frame), RecvStatus::Disconnected);
}

// Frames a receiver holds now, in order.
std::vector<std::string> drain(Receiver<std::string>& rx) {
    std::vector<std::string> frames;
    // Reading stops at the first status other than Ok, so an empty queue and a closed one both
    // simply end the list.
    std::string frame;
    while (rx.try_recv(frame) == RecvStatus::Ok) frames.push_back(frame);
    return frames;
}

TEST(ShellEvents, AHeldEventThatNoStreamTookReachesTheNextStreamOnceAndFirst) {
    shell::EventHub hub;
    hub.emit_held("scan-failure", "1", "/p/a");
    hub.emit("library-changed", "true");  // not held: lost with nobody listening
    hub.emit_held("scan-failure", "2", "/q");
    auto first = hub.subscribe();
    // Emitted after subscribing, this must come behind the two held events, which shows they were
    // queued as part of subscribe().
    hub.emit("scan-progress", "3");
    EXPECT_EQ(drain(first), (std::vector<std::string>{"event: scan-failure\ndata: 1\n\n",
                                                      "event: scan-failure\ndata: 2\n\n",
                                                      "event: scan-progress\ndata: 3\n\n"}));
    auto second = hub.subscribe();
    EXPECT_TRUE(drain(second).empty()) << "a held event is handed over once";

    // Taken by an open stream, a held event is not kept for later ones.
    hub.emit_held("scan-failure", "4", "/r");
    EXPECT_EQ(drain(first).size(), 1u);
    EXPECT_EQ(drain(second).size(), 1u);
    auto third = hub.subscribe();
    EXPECT_TRUE(drain(third).empty());
}

TEST(ShellEvents, HeldEventsKeepTheNewestAndForgetWhatNoLongerHolds) {
    shell::EventHub hub;
    // Five more than the limit are held, so payloads 0 to 4 are pushed out. The keys cycle through
    // /k0 to /k9, and events that share a key but differ in payload are all kept.
    for (std::size_t i = 0; i < shell::EventHub::kHeldLimit + 5; ++i)
        hub.emit_held("scan-failure", std::to_string(i), "/k" + std::to_string(i % 10));
    // This has to run before subscribe(), which hands the held events over. It removes payloads 7,
    // 17, 27 and so on, leaving 5, 6, 8, 9, 10 onwards.
    hub.forget_held([](std::string_view key) { return key == "/k7"; });
    auto rx = hub.subscribe();
    std::vector<std::string> expected;
    for (std::size_t i = 5; i < shell::EventHub::kHeldLimit + 5; ++i)
        if (i % 10 != 7) expected.push_back("event: scan-failure\ndata: " + std::to_string(i) + "\n\n");
    EXPECT_EQ(drain(rx), expected);

    hub.close();
    // The receiver was emptied just above, so a frame found now could only be this one; a closed
    // hub delivers nothing more.
    hub.emit_held("scan-failure", "late", "/k");
    EXPECT_TRUE(drain(rx).empty());
}

TEST(ShellEvents, AnEventHeldAgainWaitsOnceAsTheNewest) {
    shell::EventHub hub;
    hub.emit_held("scan-failure", "a", "/a");
    hub.emit_held("scan-failure", "b", "/b");
    // The same name, payload and key as the first event: the earlier copy gives way and the new
    // one joins the end, so a, b, a is read as b, a.
    hub.emit_held("scan-failure", "a", "/a");
    auto rx = hub.subscribe();
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"event: scan-failure\ndata: b\n\n",
                                                   "event: scan-failure\ndata: a\n\n"}));
}

TEST(ShellEvents, AStreamOpenedLaterReadsTheHeldEvents) {
    ShellHarness shell;
    shell.start();
    shell.core->events()->emit_held("scan-failure", R"({"root":"/p","kind":"scan","message":"m"})", "/p");
    RawConnection a(shell.port());
    ASSERT_TRUE(a.send(events_request(shell.port(), kMainToken)));
    // The opening line still comes first and the held frame follows it directly, although the
    // event was emitted before any connection existed.
    EXPECT_TRUE(a.read_until(": stream open\n\nevent: scan-failure\ndata: {\"root\":\"/p\",\"kind\":\"scan\",\"message\":\"m\"}\n\n"))
        << a.received();
}

// Runs a shell with three protocol handlers: "media" streams a body of known length, "thumb"
// echoes what it was asked for, and "face" streams without giving a length. Tests compare the
// replies with what the media handler recorded in `last` and `pulls`.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell.hooks.protocols["media"] = [this](const shell::ProtocolRequest& req) {
            last = req;
            shell::ProtocolResponse r;
            r.status = 206;
            r.headers = {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-11/100"}};
            auto pieces = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"abcd", "efgh", "ijkl"});
            auto next = std::make_shared<std::size_t>(0);
            // Each call fills one chunk and returns whether more follow, so the last piece comes
            // together with false: "abcd" true, "efgh" true, "ijkl" false. The pieces and the
            // position are shared pointers because they must outlive the handler call, and copies
            // of the function must advance the same position.
            r.stream = [pieces, next, this](std::string& chunk) {
                ++pulls;
                chunk = (*pieces)[(*next)++];
                return *next < pieces->size();
            };
            // Three pieces of four bytes, matching the range 0-11 in the header above.
            r.content_length = 12;
            return r;
        };
        shell.hooks.protocols["thumb"] = [](const shell::ProtocolRequest& req) {
            shell::ProtocolResponse r;
            // The path arrives without the protocol name or a leading slash, so /thumb/404 is seen
            // here as "404".
            if (req.path == "404") {
                r.status = 404;
                return r;
            }
            r.headers = {{"Content-Type", "image/jpeg"}};
            // The question mark is added even when the query is empty, so a request without one
            // echoes as "thumb:1?".
            r.body = "thumb:" + req.path + "?" + req.query;
            return r;
        };
        shell.hooks.protocols["face"] = [](const shell::ProtocolRequest&) {
            shell::ProtocolResponse r;
            r.stream = [](std::string& chunk) {
                chunk = "x";
                return false;
            };
            return r;  // no length: refused
        };
        shell.start();
    }
    ShellHarness shell;
    shell::ProtocolRequest last;
    std::atomic<int> pulls{0};
};

TEST_F(ProtocolTest, StreamsTheBodyWithItsLength) {
    HttpReply r = shell.call({"GET", "/media/42?max=1024", {{"Range", "bytes=0-11"}}, ""});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "abcdefghijkl");
    EXPECT_EQ(r.header("content-length"), "12");
    EXPECT_EQ(r.header("content-range"), "bytes 0-11/100");
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.path, "42");
    EXPECT_EQ(last.query, "max=1024");
    // The header was sent as "Range" but is looked up in lower case, the form in which handlers
    // receive header names.
    EXPECT_EQ(last.headers.at("range"), "bytes=0-11");
    // One pull for each piece: the stream is not called again once it has returned false.
    EXPECT_EQ(pulls.load(), 3);
}

TEST_F(ProtocolTest, HeadGivesTheHeadersWithoutPullingTheBody) {
    RawConnection c(shell.port());
    ASSERT_TRUE(c.send("HEAD /media/42 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                       "\r\nX-Kestil-Token: " + kMainToken + "\r\nConnection: close\r\n\r\n"));
    // The request asks for the connection to be closed, which lets read_all() find the end of the
    // reply without relying on a body length.
    HttpReply r = parse_reply(c.read_all());
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-length"), "12");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(last.method, "HEAD");
    // The handler did run, since it recorded the method and supplied the length, but its stream
    // was never called.
    EXPECT_EQ(pulls.load(), 0);
}

TEST_F(ProtocolTest, PathsReachTheHandlerAsSentAndErrorsPassThrough) {
    // Escapes are not decoded on the way: %20 stays as it is, %31%32 does not turn into 12, and
    // even the malformed %zz reaches the handler.
    EXPECT_EQ(shell.get("/thumb/e12%20x?v=2").body, "thumb:e12%20x?v=2");
    EXPECT_EQ(shell.get("/thumb/%31%32").body, "thumb:%31%32?");
    EXPECT_EQ(shell.get("/thumb/404").status, 404);
    EXPECT_EQ(shell.get("/thumb/%zz").body, "thumb:%zz?");
    EXPECT_EQ(shell.get("/print/1").status, 404);  // no handler registered
    EXPECT_EQ(shell.get("/face/1").status, 500);   // a stream without a length
    EXPECT_EQ(shell.post("/thumb/1").status, 405);
}

TEST_F(ProtocolTest, KeepAliveCarriesSeveralRepliesOnOneConnection) {
    RawConnection c(shell.port());
    const std::string req = "GET /thumb/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                            "\r\nX-Kestil-Token: " + kMainToken + "\r\n\r\n";
    // Both requests go out in one send, so the second may already be waiting while the first is
    // answered.
    ASSERT_TRUE(c.send(req + req));
    // The second status line must follow the first body directly; a stray or missing byte between
    // the replies would break the match.
    EXPECT_TRUE(c.read_until("thumb:1?HTTP/1.1 200 OK"));
    EXPECT_TRUE(c.read_until("Connection: keep-alive\r\n\r\nthumb:1?"));
}

}  // namespace
}  // namespace kestil::testing
