// An HTTP GET client over libcurl for the few fetches the program makes (the updater).
//
// Redirects are ours, not libcurl's: every Location is resolved with our URL parser,
// shown to the caller's redirect policy together with the chain so far, and followed
// only when the policy agrees, at most `max_redirects` times. A redirect the policy
// does not follow becomes the final response. Only https is fetched; plain http only
// to a loopback address and only when the options allow it (test mode).
//
// One deadline covers connecting, every hop and the whole body; a transfer that stays
// below the low-speed floor for the low-speed window ends too. The body streams to the
// caller chunk by chunk (the progress callback) and can be capped. A cancel token ends
// the request within a few tens of milliseconds from any thread. Nothing here runs a
// shell or another program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/net/url.h"

namespace kestil::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers whether to follow a redirect to `next`; `visited` starts with the first
// request's URL and ends with the URL whose response redirected.
using RedirectPolicy = std::function<bool(const Url& next, const std::vector<Url>& visited)>;

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{30000};
    // Whole request, redirects and body included; none: only the caller's deadline.
    std::optional<std::chrono::milliseconds> total_timeout;
    // A transfer that receives fewer than `low_speed_bytes` per second, averaged over
    // `low_speed_window`, ends as stalled. 0 switches the check off.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::milliseconds low_speed_window{30000};
    int max_redirects = 10;
    RedirectPolicy redirect_policy;  // empty: follow every redirect (within the limit)
    std::string user_agent;
    // Test seams: trust anchors in a PEM file instead of the system's; plain http to a
    // loopback address; every connection made to 127.0.0.1 on this port whatever the
    // URL's host (names and certificates are still checked against the URL).
    std::string ca_file;
    bool allow_loopback_http = false;
    std::optional<std::uint16_t> connect_to_loopback_port;
};

struct ResponseHead {
    int status = 0;
    Headers headers;  // names as the server sent them; look up with header()
    Url url;          // the URL that answered (after redirects)

    // The last header of that name, compared without regard to ASCII case.
    const std::string* header(std::string_view name) const;
    // Content-Length when it is a plain unsigned decimal number (one leading "+"
    // allowed) that fits 64 bits; otherwise none.
    std::optional<std::uint64_t> content_length() const;
};

enum class HttpErrorKind {
    InvalidRequest,    // a URL the client will not fetch (scheme, credentials)
    Connect,           // name resolution or connection
    Tls,               // handshake or certificate
    TimedOut,          // the deadline passed
    Stalled,           // below the low-speed floor for the whole window
    TooManyRedirects,
    TooLarge,          // the body passed the request's cap (announced or received)
    Cancelled,
    Stopped,           // a callback asked to stop
    Transfer,          // a read failed or the server closed the connection early
};

struct HttpError {
    HttpErrorKind kind;
    std::string message;
};

// Shared between the thread that runs a request and any thread that may end it.
class CancelToken {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

struct HttpRequest {
    Url url;
    Headers headers;
    std::optional<std::uint64_t> max_body_bytes;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // besides total_timeout
    const CancelToken* cancel = nullptr;
    // Called once for the final response before its body; false skips the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Called for every chunk of the final response's body, in order; false stops.
    std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpClient {
public:
    // Fails with libcurl's description when it cannot be set up.
    static Result<HttpClient> create(HttpClientOptions options);

    // The final response's head once its body has been delivered in full.
    Result<ResponseHead, HttpError> get(const HttpRequest& request) const;

    const HttpClientOptions& options() const { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    HttpClientOptions options_;
};

// Whether the client may fetch `url` with these options: https, or http to a loopback
// address when allowed; never with credentials in the URL.
Result<void, HttpError> check_fetchable(const Url& url, const HttpClientOptions& options);

}  // namespace kestil::net
