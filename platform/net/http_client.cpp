// The GET client: one libcurl easy handle per request, driven by a multi handle in a
// short poll loop so that the deadline, the low-speed floor and cancellation are
// checked between waits; redirects are decided in the header callback, before any
// byte of a redirect's body is read.
#include "platform/net/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/ascii.h"
#include "platform/net/curl_handles.h"

namespace kestil::net {
namespace {

using Clock = std::chrono::steady_clock;
// Longest single wait in run_hop, so a cancel or a passed deadline is noticed within about 25 ms
// even when the sockets are silent.
constexpr std::chrono::milliseconds kPollSlice{25};

HttpError make_error(HttpErrorKind kind, std::string message) { return HttpError{kind, std::move(message)}; }

// Line endings go only at the back, where libcurl leaves them on a header line. A blank line trims
// to nothing, which is how on_header_line recognises the end of a head.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_loopback(const Url& url) {
    if (!url.host) return false;
    switch (url.host->kind) {
        case HostKind::Ipv4: return (url.host->ipv4 >> 24) == 127;
        case HostKind::Ipv6: {
            for (int i = 0; i < 7; ++i)
                if (url.host->ipv6[i] != 0) return false;
            return url.host->ipv6[7] == 1;
        }
        case HostKind::Domain: return url.host->text == "localhost";
        default: return false;
    }
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return HttpErrorKind::Tls;
        default:
            return HttpErrorKind::Transfer;
    }
}

// One request/response exchange with one URL.
struct Hop {
    // Stores references only. The visited list must not grow while the hop runs, because url is an
    // element of it and would dangle after a reallocation.
    Hop(const HttpRequest& r, const HttpClientOptions& o, const Url& u, const std::vector<Url>& v, int redirects)
        : request(r), options(o), url(u), visited(v), redirects_so_far(redirects) {}

    const HttpRequest& request;
    const HttpClientOptions& options;
    const Url& url;
    const std::vector<Url>& visited;  // ends with `url`
    int redirects_so_far = 0;

    int status = 0;
    Headers headers;
    bool head_done = false;
    // Stays false for a redirect that is followed or fails, which makes on_body refuse its body.
    bool final_response = false;
    bool skip_body = false;
    std::optional<Url> next;  // set when the redirect is followed
    std::optional<HttpError> error;
    std::uint64_t received = 0;
    ResponseHead head;

    // Nothing more of this response is wanted.
    bool done_early() const { return head_done && (next || skip_body || error); }

    void on_header_line(std::string_view line) {
        // A status line starts a fresh head and drops what an interim answer left behind. The
        // three characters after the first space are the code: "HTTP/1.1 404 Not Found" gives 404,
        // and a line without a space gives 0.
        if (line.substr(0, 5) == "HTTP/") {
            const auto sp = line.find(' ');
            status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
            headers.clear();
            head_done = false;
            return;
        }
        if (head_done) return;  // trailers after a chunked body
        const auto content = trim(line);
        if (content.empty()) {
            if (status >= 100 && status < 200) return;  // an interim answer; the real head follows
            head_done = true;
            decide();
            return;
        }
        // A line that starts with a blank continues the previous field's value. The raw line has
        // to be tested, because trim has already removed that blank from content.
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second.append(" ").append(content);
            return;
        }
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) return;
        headers.emplace_back(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
    }

    // Called when a head is complete. It sets next, error or skip_body, or leaves all three unset
    // so that on_body lets the body through. A Location that does not parse, or that the policy
    // declines, falls through and makes the redirect itself the final response.
    void decide() {
        head.status = status;
        head.headers = headers;
        head.url = url;
        if (is_redirect_status(status)) {
            if (const auto* location = head.header("location")) {
                auto target = parse_url(*location, &url);
                if (target && (!options.redirect_policy || options.redirect_policy(*target, visited))) {
                    // Counts redirects already followed: with a limit of 10 the eleventh is
                    // refused, and with 0 the first one is. The policy is asked earlier, so a
                    // redirect it declines does not run into the limit.
                    if (redirects_so_far >= options.max_redirects) {
                        error = make_error(HttpErrorKind::TooManyRedirects,
                                           "too many redirects (more than " + std::to_string(options.max_redirects) + ")");
                    } else if (auto ok = check_fetchable(*target, options); !ok) {
                        error = ok.error();
                    } else {
                        next = std::move(*target);
                    }
                    return;
                }
            }
        }
        final_response = true;
        const auto announced = head.content_length();
        if (request.max_body_bytes && announced && *announced > *request.max_body_bytes) {
            error = make_error(HttpErrorKind::TooLarge, "response body of " + std::to_string(*announced) +
                                                            " bytes exceeds the limit of " +
                                                            std::to_string(*request.max_body_bytes) + " bytes");
            return;
        }
        if (request.on_head && !request.on_head(head)) skip_body = true;
    }

    // False aborts the transfer.
    bool on_body(std::string_view chunk) {
        // libcurl can deliver body bytes in the same pass as the head, before run_hop gets to look
        // at done_early, so an unwanted body has to be refused here as well.
        if (!final_response || skip_body || error) return false;
        // Checked before delivery, so the receiver is not handed bytes beyond the cap. With a cap
        // of 100 and 90 received, a chunk of 10 passes, while a chunk of 11 fails and none of it
        // is delivered.
        if (request.max_body_bytes && received + chunk.size() > *request.max_body_bytes) {
            error = make_error(HttpErrorKind::TooLarge,
                               "response body exceeds the limit of " + std::to_string(*request.max_body_bytes) + " bytes");
            return false;
        }
        received += chunk.size();
        if (request.on_chunk && !request.on_chunk(chunk)) {
            error = make_error(HttpErrorKind::Stopped, "the receiver stopped the transfer");
            return false;
        }
        return true;
    }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
    static_cast<Hop*>(user)->on_header_line(std::string_view(data, size * count));
    return size * count;
}

// Returning less than the chunk's size makes libcurl abort with a write error; that is how a false
// from on_body ends the transfer.
size_t write_callback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Hop*>(user)->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

// The transfer's byte count is sampled once per window; too few bytes in a whole
// window means the peer has (nearly) stopped sending.
class LowSpeedWatch {
public:
    LowSpeedWatch(std::uint64_t bytes_per_second, std::chrono::milliseconds window)
        : rate_(bytes_per_second), window_(window), start_(Clock::now()) {}

    // Gives a verdict only once a full window has passed, then opens the next window at now; calls
    // in between return false.
    bool stalled(std::uint64_t total_bytes, Clock::time_point now) {
        if (rate_ == 0 || window_.count() <= 0) return false;
        if (now - start_ < window_) return false;
        // Multiplied out to stay in integers. At 100 bytes per second over 30000 ms the floor is
        // 3000 bytes: 2999 * 1000 is below 100 * 30000, 3000 * 1000 is not.
        const bool slow = (total_bytes - bytes_at_start_) * 1000 < rate_ * static_cast<std::uint64_t>(window_.count());
        start_ = now;
        bytes_at_start_ = total_bytes;
        return slow;
    }

private:
    std::uint64_t rate_;
    std::chrono::milliseconds window_;
    Clock::time_point start_;
    std::uint64_t bytes_at_start_ = 0;
};

// Passes the parsed parts one by one instead of letting libcurl split the address again, so the
// host checked by check_fetchable is the host requested. The fragment is left out, and rc keeps
// the first failure because later parts are then skipped.
Result<CurlUrl, HttpError> curl_url_of(const Url& url) {
    CurlUrl u(curl_url());
    if (!u) return err(make_error(HttpErrorKind::InvalidRequest, "out of memory"));
    const std::string path = url.pathname().empty() ? "/" : url.pathname();
    const std::string port = url.port ? std::to_string(*url.port) : std::string();
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_SCHEME, url.scheme.c_str(), 0);
    if (!rc) rc = curl_url_set(u.get(), CURLUPART_HOST, url.host_text().c_str(), 0);
    if (!rc && url.port) rc = curl_url_set(u.get(), CURLUPART_PORT, port.c_str(), 0);
    if (!rc) rc = curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0);
    if (!rc && url.query) rc = curl_url_set(u.get(), CURLUPART_QUERY, url.query->c_str(), 0);
    if (rc) return err(make_error(HttpErrorKind::InvalidRequest, std::string("cannot request ") + url.href() + ": " +
                                                                     curl_url_strerror(rc)));
    return u;
}

// Runs one hop to its end (or until its head says no body is wanted).
Result<void, HttpError> run_hop(Hop& hop, CURL* easy, CURLM* multi, std::optional<Clock::time_point> deadline,
                                LowSpeedWatch& watch, std::uint64_t& total_bytes) {
    const auto& options = hop.options;
    auto curl_url = curl_url_of(hop.url);
    if (!curl_url) return err(curl_url.error());
    // libcurl does not copy the lists, the URL handle or the error buffer, so they have to stay
    // alive for the whole transfer.
    CurlList headers;
    for (const auto& [name, value] : hop.request.headers) list_append(headers, (name + ": " + value).c_str());
    CurlList connect_to;
    if (options.connect_to_loopback_port)
        list_append(connect_to, ("::127.0.0.1:" + std::to_string(*options.connect_to_loopback_port)).c_str());
    char error_text[CURL_ERROR_SIZE] = {};

    // One easy handle serves all hops. The reset clears the previous hop's options, among them
    // pointers to its lists, buffer and Hop that no longer exist, but keeps live connections for
    // reuse.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_CURLU, curl_url->get());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // If libcurl followed redirects itself, the policy, the limit and check_fetchable would be
    // bypassed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Otherwise a proxy's answer to CONNECT would reach on_header_line and be taken for the
    // server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
    // Test seams talk to this machine only; no proxy may stand in between.
    if (options.connect_to_loopback_port || options.allow_loopback_http) curl_easy_setopt(easy, CURLOPT_PROXY, "");

    // Declared after everything the easy handle points at, so it is destroyed before those
    // objects, on the early returns too.
    MultiAttachment attached(multi, easy);
    std::uint64_t counted = 0;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) return err(make_error(HttpErrorKind::Transfer, curl_multi_strerror(mc)));
        // Adds only what this pass brought: when received goes from 4096 to 10240, the total grows
        // by 6144. The total runs on across hops because the watch does.
        total_bytes += hop.received - counted;
        counted = hop.received;
        // Tested before cancel, deadline and stall, so a hop that has just been decided or
        // finished is not reported as one of those.
        if (hop.done_early()) break;
        if (running == 0) break;
        if (hop.request.cancel && hop.request.cancel->cancelled())
            return err(make_error(HttpErrorKind::Cancelled, "the request was cancelled"));
        const auto now = Clock::now();
        if (deadline && now >= *deadline) return err(make_error(HttpErrorKind::TimedOut, "the request timed out"));
        if (watch.stalled(total_bytes, now))
            return err(make_error(HttpErrorKind::Stalled,
                                  "the transfer stalled: fewer than " + std::to_string(options.low_speed_bytes) +
                                      " bytes per second for " + std::to_string(options.low_speed_window.count()) +
                                      " ms"));
        // The wait shrinks near the deadline: with 10 ms left it is 10 ms. Less than one
        // millisecond truncates to 0, and the floor of 1 keeps the loop from spinning.
        auto wait = kPollSlice;
        if (deadline)
            wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now),
                              std::chrono::milliseconds(1), kPollSlice);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The hop's own verdict goes first. When on_body refuses a chunk, libcurl records a write
    // error, which would hide the real reason such as TooLarge or Stopped.
    if (hop.error) return err(*hop.error);
    if (hop.next || hop.skip_body) return {};

    int left = 0;
    CURLcode result = CURLE_OK;
    // How a transfer ended is reported only through this queue; the code from curl_multi_perform
    // concerns the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    if (result != CURLE_OK) {
        const std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
        return err(make_error(kind_of(result), text));
    }
    if (!hop.head_done) return err(make_error(HttpErrorKind::Transfer, "the server sent no response"));
    return {};
}

}  // namespace

// The loop runs to the end so that a later duplicate replaces an earlier one. The pointer refers
// into headers and is valid only while that list is unchanged.
const std::string* ResponseHead::header(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : headers)
        if (iequals_ascii(k, name)) found = &v;
    return found;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
    const std::string* value = header("content-length");
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With n at 1844674407370955161 a digit of 5 still
        // fits and gives UINT64_MAX, while a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Applied to the first URL in get and again to each redirect target in decide, so a redirect
// cannot lead to a scheme or address form that a direct request would be denied.
Result<void, HttpError> check_fetchable(const Url& url, const HttpClientOptions& options) {
    const bool https = url.scheme == "https";
    const bool loopback_http = url.scheme == "http" && options.allow_loopback_http && is_loopback(url);
    if (!https && !loopback_http)
        return err(make_error(HttpErrorKind::InvalidRequest, "only https addresses are fetched: " + url.href()));
    if (!url.username.empty() || !url.password.empty())
        return err(make_error(HttpErrorKind::InvalidRequest, "addresses with credentials are not fetched"));
    if (!url.host || url.host->text.empty())
        return err(make_error(HttpErrorKind::InvalidRequest, "the address has no host: " + url.href()));
    return {};
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    static std::once_flag once;
    static CURLcode init_result = CURLE_OK;
    // libcurl's global setup runs once per process, whatever the number of clients. Its result is
    // kept, so after a failure later calls fail as well.
    std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_result != CURLE_OK) return err(std::string(curl_easy_strerror(init_result)));
    if (options.max_redirects < 0) return err("the redirect limit must not be negative");
    return HttpClient(std::move(options));
}

Result<ResponseHead, HttpError> HttpClient::get(const HttpRequest& request) const {
    if (auto ok = check_fetchable(request.url, options_); !ok) return err(ok.error());
    std::optional<Clock::time_point> deadline = request.deadline;
    // The earlier limit wins and is fixed once, before the first hop, so redirects do not extend
    // it. A 30 s timeout with a caller's deadline 10 s away leaves 10 s.
    if (options_.total_timeout) {
        const auto own = Clock::now() + *options_.total_timeout;
        deadline = deadline ? std::min(*deadline, own) : own;
    }
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi) return err(make_error(HttpErrorKind::Transfer, "cannot set up the HTTP client"));

    // Lives outside the loop together with total_bytes, so a chain of slow hops is measured as one
    // transfer.
    LowSpeedWatch watch(options_.low_speed_bytes, options_.low_speed_window);
    std::uint64_t total_bytes = 0;
    std::vector<Url> visited{request.url};
    for (int redirects = 0;; ++redirects) {
        Hop hop(request, options_, visited.back(), visited, redirects);
        auto ran = run_hop(hop, easy.get(), multi.get(), deadline, watch, total_bytes);
        if (!ran) return err(ran.error());
        // Also reached when on_head declined the body, so a returned head does not by itself mean
        // that a body was delivered.
        if (!hop.next) return hop.head;
        // The list grows only after the hop has run, as its url may dangle from here on; the next
        // round builds a new Hop on the new last element.
        visited.push_back(std::move(*hop.next));
    }
}

}  // namespace kestil::net
