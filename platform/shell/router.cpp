// Route dispatch, the embedded page, the event stream and the protocols.
#include "platform/shell/router.h"

#include <chrono>

#include "platform/shell/permissions.h"

namespace kestil::shell {

namespace {

// Checks a request, picks its route by path and builds the reply. admit judges the head alone and
// handle judges the request again before routing, both through authorize, so the token rules
// cannot differ between them. Routing works on the path without its token prefix and tries the
// reserved "/__" routes first, then the protocol names, then the embedded page. Events and
// streamed protocol bodies leave as callbacks on the response, which run after the routing methods
// have returned.
constexpr std::string_view kProtocols[] = {"thumb", "media", "print", "face"};

// Shortens the view only on a match. In a chain of calls an early match stays consumed when a
// later one fails, so callers that go on to try other names work on a fresh copy.
bool consume_prefix(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

bool is_protocol_path(std::string_view path) {
    for (std::string_view name : kProtocols) {
        std::string_view rest = path;
        // The name must be a whole segment: "/thumb" and "/thumb/7" match, while "/thumbnail.png"
        // is left to the page's files.
        if (consume_prefix(rest, "/") && consume_prefix(rest, name) && (rest.empty() || rest.front() == '/')) return true;
    }
    return false;
}

// Which token a route needs: calls take it in the header; the addresses the page hands
// to elements and EventSource take it in the header or the path; the page's files none.
enum class Access { Open, HeaderToken, AnyToken };

// Paths not named here count as open, so a new route that needs a token must be added both here
// and in route. "/__invoke" without its last slash is open too, but route answers it with 404.
Access access_for(std::string_view path) {
    if (path.starts_with("/__invoke/") || path.starts_with("/__window/") || path.starts_with("/__test/")) {
        return Access::HeaderToken;
    }
    if (path == "/__events" || is_protocol_path(path)) return Access::AnyToken;
    return Access::Open;
}

}  // namespace

// Runs after the route has built its reply, because a protocol handler supplies its own headers
// and could otherwise grant cross-origin access or replace these values.
void apply_common_headers(http::Response& r) {
    r.remove_header("Access-Control-Allow-Origin");
    r.remove_header("Access-Control-Allow-Credentials");
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("Referrer-Policy", "no-referrer");
}

Result<Caller, http::Response> Router::authorize(const http::Request& req) const {
    auto checked = check_request(req, p_.guard);
    if (!checked) return checked;
    const Access access = access_for(checked->path);
    // A token in the path also sets the window, so the test below would let it through to a
    // command route; this line is what keeps such routes to the header.
    if (checked->token_in_path && access != Access::AnyToken) return err(http::Response::text(404, "not found"));
    if (access != Access::Open && !checked->window) {
        return err(http::Response::text(401, "missing access token; open the address printed at start"));
    }
    return checked;
}

http::Admission Router::admit(const http::Request& head) const {
    http::Admission a;
    auto caller = authorize(head);
    if (!caller) {
        // A refusal made here does not pass through handle, so it gets the common headers on the
        // spot.
        a.refusal = std::move(caller).error();
        apply_common_headers(*a.refusal);
    } else {
        // Any valid window token counts, even on an open route that does not ask for one.
        a.trusted = caller->window.has_value();
    }
    return a;
}

http::Response Router::handle(http::Request& req) {
    // The caller found by admit is not handed over, so the window and the stripped path are worked
    // out afresh.
    auto caller = authorize(req);
    http::Response r = caller ? route(req, *caller) : std::move(caller).error();
    apply_common_headers(r);
    return r;
}

http::Response Router::route(http::Request& req, const Caller& caller) {
    std::string_view path = caller.path;
    const bool get_like = req.method == "GET" || req.method == "HEAD";
    if (consume_prefix(path, "/__invoke/")) {
        if (req.method != "POST") return http::Response::text(405, "commands are sent with POST");
        return invoke(req, caller, path);
    }
    if (consume_prefix(path, "/__window/")) {
        if (req.method != "POST") return http::Response::text(405, "window operations are sent with POST");
        return window_op(req, caller, path);
    }
    if (path == "/__events") {
        if (req.method != "GET") return http::Response::text(405, "the event stream is read with GET");
        return events(caller);
    }
    if (consume_prefix(path, "/__test/")) {
        if (!p_.test_mode) return http::Response::text(404, "not found");
        return test_route(req, path);
    }
    // Must stay below the reserved routes: it catches the remaining "/__" names before they can be
    // looked up as page files.
    if (path.starts_with("/__")) return http::Response::text(404, "not found");
    for (std::string_view name : kProtocols) {
        std::string_view rest = path;
        if (consume_prefix(rest, "/") && consume_prefix(rest, name) && (rest.empty() || rest.front() == '/')) {
            if (!get_like) return http::Response::text(405, "protocols are read with GET or HEAD");
            // Drops the separating slash: "/media/37" hands "37" to the handler, and "/media"
            // hands it an empty path.
            if (!rest.empty()) rest.remove_prefix(1);
            return protocol(req, std::string(name), rest);
        }
    }
    if (!get_like) return http::Response::text(405, "the page is read with GET or HEAD");
    return asset(req, caller.path);
}

http::Response Router::asset(const http::Request& req, const std::string& raw_path) {
    auto decoded = http::percent_decode(raw_path);
    if (!decoded) return http::Response::text(400, decoded.error());
    std::string path = *decoded == "/" ? "/index.html" : *decoded;
    const BundleFile* file = p_.assets ? p_.assets->find(path) : nullptr;
    if (!file) {
        auto r = http::Response::text(404, "not found: " + path);
        r.set_header("Cache-Control", "no-store");
        return r;
    }
    auto bytes = p_.assets->read(*file);
    if (!bytes) return http::Response::text(500, bytes.error());
    http::Response r;
    r.body = std::move(bytes).value();
    r.set_header("Content-Type", content_type_for(path));
    // Files under the immutable prefix may be cached for a year (31536000 seconds is 365 days), so
    // their content must not change under the same name. The others may be stored but must be
    // revalidated before each use.
    r.set_header("Cache-Control",
                 path.starts_with("/_app/immutable/") ? "public, max-age=31536000, immutable" : "no-cache");
    r.head_only = req.method == "HEAD";
    return r;
}

http::Response Router::events(const Caller& caller) {
    // authorize has already demanded a token here; the empty label is a fallback that matches no
    // grant.
    if (!acl_allows(kEventListen, caller.window.value_or(""))) return http::Response::text(403, acl_refusal_text(kEventListen));
    if (!p_.events) return http::Response::text(503, "events are not available");
    // Subscribed before the reply head goes out: once the page sees the stream open,
    // no later event can be missed.
    auto rx = std::make_shared<Receiver<std::string>>(p_.events->subscribe());
    http::Response r;
    r.set_header("Content-Type", "text/event-stream; charset=utf-8");
    r.set_header("Cache-Control", "no-store");
    // The callback outlives this method, so it shares ownership of the receiver. It keeps its
    // thread until a write fails or the hub disconnects.
    r.push = [rx](const http::PushWriter& write) {
        // A line starting with a colon is a comment in an event stream: the page gets bytes at
        // once but no event.
        if (!write(": stream open\n\n")) return;
        for (;;) {
            std::string frame;
            switch (rx->recv_timeout(std::chrono::seconds(15), frame)) {
                case RecvStatus::Ok:
                    if (!write(frame)) return;
                    break;
                case RecvStatus::Timeout:
                    // A comment line keeps idle proxies quiet and finds a gone peer.
                    if (!write(": keep-alive\n\n")) return;
                    break;
                case RecvStatus::Disconnected:
                    return;
            }
        }
    };
    return r;
}

http::Response Router::protocol(const http::Request& req, const std::string& name, std::string_view rest) {
    if (!p_.hooks) return http::Response::text(404, "no handler for " + name);
    auto it = p_.hooks->protocols.find(name);
    // An entry holding an empty function counts as missing, since calling it would throw.
    if (it == p_.hooks->protocols.end() || !it->second) return http::Response::text(404, "no handler for " + name);
    // The path reaches the handler as sent: an id written with escapes ("/media/%37") names no media.
    ProtocolRequest preq;
    preq.method = req.method;
    preq.path = std::string(rest);
    preq.query = req.query;
    preq.headers = req.headers;
    ProtocolResponse pr = it->second(preq);

    http::Response r;
    r.status = pr.status;
    r.headers = std::move(pr.headers);
    r.head_only = req.method == "HEAD";
    // A stream takes precedence over a body and must come with its length. For HEAD, a handler may
    // give a length of 5000 and no body: the pull function ends at once and the length stays 5000,
    // where the last branch would pass on an empty body and lose it.
    if (pr.stream) {
        if (!pr.content_length) return http::Response::text(500, "protocol " + name + " streamed a body of unknown length");
        r.pull = std::move(pr.stream);
        r.length = pr.content_length;
    } else if (r.head_only && pr.content_length && pr.body.empty()) {
        // A HEAD answer may give only the length it would send.
        r.pull = [](std::string&) { return false; };
        r.length = pr.content_length;
    } else {
        r.body = std::move(pr.body);
    }
    return r;
}

}  // namespace kestil::shell
