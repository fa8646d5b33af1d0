// The checks every request passes before any route runs: the Host is our loopback
// address and port (no DNS rebinding), a present Origin is our own, and a token that
// comes with the request is one of our windows' (it tells which window is calling).
//
// Where the token travels. Only this program's origin may ever see it, so never in a
// cookie (cookies are not kept apart by port: any other server on 127.0.0.1 would be
// sent it) and never as a credential in the query:
//   - the header "X-Kestil-Token", on any route; the only form for commands
//     (/__invoke), window operations (/__window) and the test routes (/__test);
//   - a path prefix "/t/<token>" for the addresses the page hands to <img>, <video>,
//     fetch() and EventSource, which cannot add a header: the protocols
//     "/t/<token>/thumb|media|print|face/…" and the event stream "/t/<token>/__events".
// The page's own files carry no secret and need no token, so a reload of "/" works; its
// first address "/?token=<token>" hands the token to the page (which keeps it per tab and
// drops it from the address bar), and a token there that is not ours is refused so that
// a stale address says so. The page's side: ui/src/lib/protocol-urls.ts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/shell/http/http_message.h"
#include "platform/shell/tokens.h"

namespace kestil::shell {

inline constexpr const char* kTokenHeader = "x-kestil-token";
inline constexpr std::string_view kPathTokenPrefix = "/t/";

struct GuardConfig {
    std::vector<std::string> hosts;    // accepted Host values, e.g. "127.0.0.1:41234"
    std::vector<std::string> origins;  // accepted Origin values, e.g. "http://127.0.0.1:41234"
    WindowTokens tokens;
};

GuardConfig make_guard_config(const std::string& host, unsigned port, WindowTokens tokens);

struct Caller {
    std::optional<std::string> window;  // whose token came with the request, if any
    std::string path;                   // the request path without a "/t/<token>" prefix
    bool token_in_path = false;
};

// Refuses a foreign Host or Origin and any token that is not ours (two tokens must name
// the same window). Whether a route needs a token, and in which form, is the router's
// call. The refusal is a complete reply (400 or 403 with its reason as text).
Result<Caller, http::Response> check_request(const http::Request& req, const GuardConfig& config);

}  // namespace kestil::shell
