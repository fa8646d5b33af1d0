// Host, Origin and token checks of the loopback transport.
#include "platform/shell/request_guard.h"

#include <algorithm>

namespace kestil::shell {

GuardConfig make_guard_config(const std::string& host, unsigned port, WindowTokens tokens) {
    GuardConfig c;
    const std::string p = std::to_string(port);
    c.hosts = {host + ":" + p};
    if (host == "127.0.0.1") c.hosts.push_back("localhost:" + p);
    for (const auto& h : c.hosts) c.origins.push_back("http://" + h);
    c.cookie_name = "kestil_token_" + p;
    c.tokens = std::move(tokens);
    return c;
}

std::string session_cookie(const std::string& name, const std::string& token) {
    return name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

Result<Caller, http::Response> check_request(const http::Request& req, const GuardConfig& config) {
    auto refuse = [](int status, std::string text) { return err(http::Response::text(status, std::move(text))); };

    const std::string* host = req.header("host");
    if (!host) return refuse(400, "missing Host header");
    std::string host_lower = http::to_lower(*host);
    if (std::find(config.hosts.begin(), config.hosts.end(), host_lower) == config.hosts.end()) {
        return refuse(403, "host not allowed: " + *host);
    }
    if (const std::string* origin = req.header("origin")) {
        if (std::find(config.origins.begin(), config.origins.end(), http::to_lower(*origin)) == config.origins.end()) {
            return refuse(403, "origin not allowed: " + *origin);
        }
    }

    Caller caller;
    if (const std::string* header = req.header(kTokenHeader)) {
        auto label = config.tokens.label_for(*header);
        if (!label) return refuse(403, "invalid access token");
        caller.window = *label;
        return caller;
    }
    if (auto q = http::query_value(req.query, "token")) {
        auto label = config.tokens.label_for(*q);
        if (!label) return refuse(403, "invalid access token");
        caller.window = *label;
        caller.cookie_to_set = session_cookie(config.cookie_name, *q);
        return caller;
    }
    if (const std::string* cookies = req.header("cookie")) {
        if (auto c = http::cookie_value(*cookies, config.cookie_name)) {
            auto label = config.tokens.label_for(*c);
            if (!label) return refuse(403, "invalid access token; open the address printed at start again");
            caller.window = *label;
            return caller;
        }
    }
    return refuse(401, "missing access token; open the address printed at start");
}

}  // namespace kestil::shell
