// The HTTP client against a local HTTPS server with a test authority: redirects,
// limits, time-outs, a stalled or broken transfer, cancellation and the https rule.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/net/http_client.h"
#include "platform/net/http_status.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestil::net {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

// The tests fetch from two local servers, one with TLS and one plain, that live for the whole
// suite. Each test sets the routes it needs, runs a request through HttpClient, and checks the
// result, the bytes handed to the callbacks and, where it matters, the requests the server saw.
// The test authority issues a certificate for this name, and the client options send its
// connections to the local TLS server.
constexpr const char* kHost = "updates.kestil.test";

class HttpClientTest : public ::testing::Test {
protected:
    // Done once for the suite, and in this order: the authority is written into the folder, and
    // the TLS server needs both.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        ca_ = new testing::TestCa(testing::make_test_ca(dir_->path(), {kHost}));
        tls_ = new TestHttpServer(dir_->path() + "/tls", *ca_);
        plain_ = new TestHttpServer(dir_->path() + "/plain", std::nullopt);
    }
    // Servers go first, before the authority and the folder they were built from.
    static void TearDownTestSuite() {
        delete tls_;
        delete plain_;
        delete ca_;
        delete dir_;
    }
    // The servers outlive a test, so their request logs are emptied here; several tests count the
    // entries.
    void SetUp() override {
        tls_->clear_requests();
        plain_->clear_requests();
    }

    static HttpClientOptions options() {
        HttpClientOptions o;
        o.ca_file = ca_->ca_cert;
        // Only the connection is redirected: the URL, the Host header and the certificate check
        // keep using the host name.
        o.connect_to_loopback_port = tls_->port();
        o.connect_timeout = 2000ms;
        o.user_agent = "kestil-test/1";
        return o;
    }
    // The path must begin with a slash, and the parse result is used unchecked, so it has to form
    // a valid URL.
    static Url url(const std::string& path) { return *parse_url(std::string("https://") + kHost + path); }

    struct Fetched {
        // Starts as an error, so a fetch that never ran cannot pass for a success.
        Result<ResponseHead, HttpError> result = err(HttpError{HttpErrorKind::Transfer, "not run"});
        std::string body;
        int heads = 0;
    };
    // The request is a copy because both callbacks are replaced here. A test that needs its own
    // callbacks calls get on a client directly.
    static Fetched fetch(const HttpClientOptions& o, HttpRequest request) {
        Fetched f;
        request.on_head = [&](const ResponseHead&) { ++f.heads; return true; };
        request.on_chunk = [&](std::string_view chunk) { f.body.append(chunk); return true; };
        auto client = HttpClient::create(o);
        EXPECT_TRUE(client.ok());
        f.result = client->get(request);
        return f;
    }
    static Fetched fetch(const HttpClientOptions& o, const std::string& path) {
        HttpRequest r;
        r.url = url(path);
        return fetch(o, std::move(r));
    }

    static testing::TempDir* dir_;
    static testing::TestCa* ca_;
    static TestHttpServer* tls_;
    static TestHttpServer* plain_;
};
testing::TempDir* HttpClientTest::dir_ = nullptr;
testing::TestCa* HttpClientTest::ca_ = nullptr;
TestHttpServer* HttpClientTest::tls_ = nullptr;
TestHttpServer* HttpClientTest::plain_ = nullptr;

TEST_F(HttpClientTest, FetchesOverHttpsWithTheTestAuthority) {
    // The body goes out in pieces, so its full size also shows that on_chunk gets every piece.
    tls_->set_routes({{"/a.json", {{"body", std::string(100000, 'x')}, {"chunk", 4096}}}});
    HttpRequest r;
    r.url = url("/a.json");
    r.headers = {{"Accept", "application/json"}};
    auto f = fetch(options(), std::move(r));
    ASSERT_TRUE(f.result.ok()) << f.result.error().message;
    EXPECT_EQ(f.result->status, 200);
    EXPECT_EQ(f.result->content_length(), 100000u);
    EXPECT_EQ(f.body.size(), 100000u);
    EXPECT_EQ(f.heads, 1);
    const auto requests = tls_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "kestil-test/1");
    EXPECT_EQ(requests[0]["headers"]["Host"], kHost);
}

TEST_F(HttpClientTest, RefusesAServerItDoesNotTrust) {
    tls_->set_routes({{"/a", {{"body", "x"}}}});
    auto o = options();
    // The file does not exist, so there is no authority to check against. That must end in a TLS
    // error and not in an unchecked connection.
    o.ca_file = "/usr/share/ca-certificates/nothing-here.pem";
    auto f = fetch(o, "/a");
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::Tls) << f.result.error().message;
    // A certificate for another name is refused as well.
    auto other = HttpClient::create(options());
    HttpRequest r;
    // This name reaches the same server through the loopback port, and the authority is the right
    // one. Only the name differs from the certificate's.
    r.url = *parse_url("https://other.kestil.test/a");
    auto wrong_name = other->get(r);
    ASSERT_FALSE(wrong_name.ok());
    EXPECT_EQ(wrong_name.error().kind, HttpErrorKind::Tls) << wrong_name.error().message;
}

TEST_F(HttpClientTest, FollowsRedirectsThePolicyAcceptsAndShowsItTheChain) {
    // The first target is relative and resolves against /start to /next?x=1; the second is an
    // absolute path and drops the query.
    tls_->set_routes({{"/start", {{"status", 302}, {"headers", {{"Location", "next?x=1"}}}}},
                      {"/next?x=1", {{"status", 307}, {"headers", {{"Location", "/final"}}}}},
                      {"/final", {{"body", "done"}}}});
    std::vector<std::vector<std::string>> chains;
    auto o = options();
    // The policy sees the next URL apart from those already visited, which begin with the one
    // first asked for.
    o.redirect_policy = [&](const Url& next, const std::vector<Url>& visited) {
        std::vector<std::string> chain;
        for (const auto& u : visited) chain.push_back(u.href());
        chain.push_back(next.href());
        chains.push_back(chain);
        return true;
    };
    auto f = fetch(o, "/start");
    ASSERT_TRUE(f.result.ok()) << f.result.error().message;
    EXPECT_EQ(f.body, "done");
    EXPECT_EQ(f.result->url.href(), "https://updates.kestil.test/final");
    ASSERT_EQ(chains.size(), 2u);
    // On the second redirect two URLs have been visited and a third is proposed.
    EXPECT_EQ(chains[1], (std::vector<std::string>{"https://updates.kestil.test/start",
                                                   "https://updates.kestil.test/next?x=1",
                                                   "https://updates.kestil.test/final"}));
}

TEST_F(HttpClientTest, ARedirectThePolicyRefusesIsTheFinalResponse) {
    tls_->set_routes({{"/start", {{"status", 301}, {"headers", {{"Location", "https://elsewhere.example/x"}}},
                                  {"body", "moved"}}}});
    auto o = options();
    // A refusal is no error: the caller gets the 301 itself with its own body.
    o.redirect_policy = [](const Url& next, const std::vector<Url>&) { return next.host_text() == kHost; };
    auto f = fetch(o, "/start");
    ASSERT_TRUE(f.result.ok()) << f.result.error().message;
    EXPECT_EQ(f.result->status, 301);
    EXPECT_EQ(f.body, "moved");
    EXPECT_EQ(tls_->requests().size(), 1u);
}

TEST_F(HttpClientTest, ARedirectLoopEndsAfterTenHops) {
    tls_->set_routes({{"/a", {{"status", 302}, {"headers", {{"Location", "/b"}}}}},
                      {"/b", {{"status", 302}, {"headers", {{"Location", "/a"}}}}}});
    auto f = fetch(options(), "/a");
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::TooManyRedirects);
    EXPECT_EQ(f.result.error().message, "too many redirects (more than 10)");
    // The first request and ten followed redirects make 11; the redirect in the last reply is the
    // one too many.
    EXPECT_EQ(tls_->requests().size(), 11u);
}

TEST_F(HttpClientTest, FetchesHttpsOnlyAndPlainHttpOnlyToLoopbackWhenAllowed) {
    plain_->set_routes({{"/p", {{"body", "plain"}}},
                        {"/away", {{"status", 302}, {"headers", {{"Location", "http://downloads.example/x"}}}}}});
    const std::string base = "http://127.0.0.1:" + std::to_string(plain_->port());
    auto o = options();
    // The plain server is reached by the port in its URL, so the detour to the TLS server has to
    // go.
    o.connect_to_loopback_port.reset();
    HttpRequest r;
    r.url = *parse_url(base + "/p");
    auto refused = fetch(o, r);
    ASSERT_FALSE(refused.result.ok());
    EXPECT_EQ(refused.result.error().kind, HttpErrorKind::InvalidRequest);
    // The refusal comes before anything is sent.
    EXPECT_TRUE(plain_->requests().empty());

    o.allow_loopback_http = true;
    auto allowed = fetch(o, r);
    ASSERT_TRUE(allowed.result.ok()) << allowed.result.error().message;
    EXPECT_EQ(allowed.body, "plain");

    // Even then a redirect to http on another host is not fetched.
    r.url = *parse_url(base + "/away");
    auto away = fetch(o, r);
    ASSERT_FALSE(away.result.ok());
    EXPECT_EQ(away.result.error().kind, HttpErrorKind::InvalidRequest);

    // A user name and password in the URL are refused even for https and the right host.
    r.url = *parse_url("https://user:pw@" + std::string(kHost) + "/x");
    EXPECT_EQ(fetch(options(), r).result.error().kind, HttpErrorKind::InvalidRequest);
}

TEST_F(HttpClientTest, TheDeadlineEndsASilentServer) {
    tls_->set_routes({{"/slow", {{"stall_ms", 3000}, {"body", "late"}}}});
    HttpRequest r;
    r.url = url("/slow");
    // The deadline is a point in time, not a duration, so it is set right before the fetch.
    r.deadline = std::chrono::steady_clock::now() + 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto f = fetch(options(), r);
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::TimedOut);
    // The limit leaves room for a slow machine but is half of the server's 3000 ms stall, so
    // passing it shows that the deadline ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    auto o = options();
    // The client's own time limit ends the request with the same error kind as a deadline set on
    // the request.
    o.total_timeout = 300ms;
    auto own = fetch(o, "/slow");
    ASSERT_FALSE(own.result.ok());
    EXPECT_EQ(own.result.error().kind, HttpErrorKind::TimedOut);
}

TEST_F(HttpClientTest, ATransferBelowTheLowSpeedFloorStalls) {
    // One byte every 50 ms is about 20 bytes a second, far below the floor of 1000. Data never
    // stops for long, so this is a check of speed and not of silence.
    tls_->set_routes({{"/trickle", {{"body", std::string(200, 'x')}, {"chunk", 1}, {"delay_ms", 50}}}});
    auto o = options();
    o.low_speed_bytes = 1000;
    o.low_speed_window = 300ms;
    auto f = fetch(o, "/trickle");
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::Stalled) << f.result.error().message;
}

TEST_F(HttpClientTest, AServerThatClosesMidBodyIsAFailure) {
    tls_->set_routes({{"/cut", {{"body", std::string(50000, 'x')}, {"close_after", 20000}, {"chunk", 10000}}}});
    auto f = fetch(options(), "/cut");
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::Transfer) << f.result.error().message;
    // Bytes that came before the cut have already been passed on, so a receiver may hold part of a
    // body when the request fails.
    EXPECT_LE(f.body.size(), 20000u);
}

TEST_F(HttpClientTest, CancelEndsTheRequestFromAnotherThread) {
    tls_->set_routes({{"/slow", {{"stall_ms", 5000}}}});
    CancelToken token;
    HttpRequest r;
    r.url = url("/slow");
    // The request holds only a pointer, so the token must outlive the call.
    r.cancel = &token;
    std::thread canceller([&] {
        // The pause lets the request get under way, so that the cancel reaches it while the server
        // is stalling.
        std::this_thread::sleep_for(150ms);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto f = fetch(options(), r);
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, HttpErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(HttpClientTest, TheBodyCapRefusesAnnouncedAndReceivedExcess) {
    tls_->set_routes({{"/big", {{"body", std::string(5000, 'x')}}},
                      {"/unannounced", {{"body", std::string(5000, 'x')}, {"no_length", true}, {"chunk", 1000}}},
                      {"/exact", {{"body", std::string(4096, 'x')}, {"no_length", true}}}});
    HttpRequest r;
    r.max_body_bytes = 4096;
    r.url = url("/big");
    auto big = fetch(options(), r);
    ASSERT_FALSE(big.result.ok());
    EXPECT_EQ(big.result.error().kind, HttpErrorKind::TooLarge);
    // The announced 5000 bytes are over the cap of 4096, so the request fails before the head or
    // any of the body is handed over.
    EXPECT_EQ(big.heads, 0);
    EXPECT_TRUE(big.body.empty());

    // With no announced length the excess shows only as data arrives. Some of the body may have
    // been passed on by then, but no more than the cap.
    r.url = url("/unannounced");
    auto grown = fetch(options(), r);
    ASSERT_FALSE(grown.result.ok());
    EXPECT_EQ(grown.result.error().kind, HttpErrorKind::TooLarge);
    EXPECT_LE(grown.body.size(), 4096u);

    // The cap is inclusive: a body of exactly 4096 bytes passes.
    r.url = url("/exact");
    auto exact = fetch(options(), r);
    ASSERT_TRUE(exact.result.ok()) << exact.result.error().message;
    EXPECT_EQ(exact.body.size(), 4096u);
}

TEST_F(HttpClientTest, AReceiverCanStopTheBodyOrSkipIt) {
    tls_->set_routes({{"/a", {{"body", std::string(100000, 'x')}, {"chunk", 1000}}}});
    auto client = HttpClient::create(options());
    HttpRequest r;
    r.url = url("/a");
    // Stopping inside the body makes the request fail with Stopped, since the receiver has only
    // part of it.
    r.on_chunk = [](std::string_view) { return false; };
    auto stopped = client->get(r);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, HttpErrorKind::Stopped);

    int chunks = 0;
    // Declining at the head is a success without a body: the result still carries the status and
    // on_chunk is not called.
    r.on_head = [](const ResponseHead&) { return false; };
    r.on_chunk = [&](std::string_view) { ++chunks; return true; };
    auto skipped = client->get(r);
    ASSERT_TRUE(skipped.ok());
    EXPECT_EQ(skipped->status, 200);
    EXPECT_EQ(chunks, 0);
}

TEST(HttpStatusText, StandardReasonPhrases) {
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(302), "302 Found");
    EXPECT_EQ(status_with_reason(413), "413 Content Too Large");
    // A code without a standard phrase keeps its number and gets a fixed text.
    EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

TEST(ResponseHeadTest, ContentLengthIsAPlainUnsignedNumber) {
    // The largest 64-bit value passes and one more overflows to no value. One leading plus is
    // accepted, two are not.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"42", 42},  {"+42", 42}, {"0", 0}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt}, {"-5", std::nullopt}, {"4 2", std::nullopt}, {"++4", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        ResponseHead head;
        // The odd spelling checks that the field is found whatever its case.
        head.headers = {{"content-LENGTH", text}};
        EXPECT_EQ(head.content_length(), expected) << text;
    }
    EXPECT_EQ(ResponseHead{}.content_length(), std::nullopt);
}

}  // namespace
}  // namespace kestil::net
