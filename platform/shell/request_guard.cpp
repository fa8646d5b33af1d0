// Host, Origin and token checks of the loopback transport.
#include "platform/shell/request_guard.h"

#include <algorithm>

#include "common/ascii.h"

namespace kestil::shell {

// Builds the accepted Host and Origin values once, then holds each request against them before
// looking at its tokens. A request yields either a Caller, with the window label and the path
// freed of its token prefix, or a finished refusal. Request values are lowered before the
// comparison, so the configured ones must be lower case already.
GuardConfig make_guard_config(const std::string& host, unsigned port, WindowTokens tokens) {
    GuardConfig c;
    const std::string p = std::to_string(port);
    c.hosts = {host + ":" + p};
    if (host == "127.0.0.1") c.hosts.push_back("localhost:" + p);
    for (const auto& h : c.hosts) c.origins.push_back("http://" + h);
    c.tokens = std::move(tokens);
    return c;
}

Result<Caller, http::Response> check_request(const http::Request& req, const GuardConfig& config) {
    auto refuse = [](int status, std::string text) { return err(http::Response::text(status, std::move(text))); };

    const std::string* host = req.header("host");
    if (!host) return refuse(400, "missing Host header");
    std::string host_lower = to_ascii_lower(*host);
    if (std::find(config.hosts.begin(), config.hosts.end(), host_lower) == config.hosts.end()) {
        return refuse(403, "host not allowed: " + *host);
    }
    // Browsers leave Origin out of ordinary navigations, so its absence is accepted.
    if (const std::string* origin = req.header("origin")) {
        if (std::find(config.origins.begin(), config.origins.end(), to_ascii_lower(*origin)) == config.origins.end()) {
            return refuse(403, "origin not allowed: " + *origin);
        }
    }

    Caller caller;
    caller.path = req.path;
    if (const std::string* header = req.header(kTokenHeader)) {
        auto label = config.tokens.label_for(*header);
        if (!label) return refuse(403, "invalid access token");
        caller.window = *label;
    }
    if (caller.path.starts_with(kPathTokenPrefix)) {
        // This view points into caller.path, so it must not be used once that string is replaced
        // below. For "/t/abc/thumb/7" the token is "abc" and the new path "/thumb/7"; "/t/abc"
        // alone becomes "/".
        std::string_view rest = std::string_view(caller.path).substr(kPathTokenPrefix.size());
        const auto slash = rest.find('/');
        auto label = config.tokens.label_for(rest.substr(0, slash));
        if (!label) return refuse(403, "invalid access token");
        if (caller.window && *caller.window != *label) return refuse(403, "two access tokens of different windows");
        caller.window = *label;
        caller.token_in_path = true;
        caller.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    }
    // A valid token in the query is only checked: it does not set caller.window, so it opens no
    // route that needs a token.
    if (auto q = http::query_value(req.query, "token")) {
        if (!config.tokens.label_for(*q)) return refuse(403, "invalid access token; open the address printed at start again");
    }
    return caller;
}

}  // namespace kestil::shell
