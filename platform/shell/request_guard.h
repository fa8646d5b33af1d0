// The checks every request passes before any route runs: the Host is our loopback
// address and port (no DNS rebinding), a present Origin is our own, and the request
// carries the token of one of our windows (header X-Kestil-Token, else the query
// "token", else the cookie). The token tells which window is calling.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/http/http_message.h"
#include "platform/shell/tokens.h"

namespace kestil::shell {

inline constexpr const char* kTokenHeader = "x-kestil-token";

struct GuardConfig {
    std::vector<std::string> hosts;    // accepted Host values, e.g. "127.0.0.1:41234"
    std::vector<std::string> origins;  // accepted Origin values, e.g. "http://127.0.0.1:41234"
    std::string cookie_name;           // per port: cookies are not kept apart by port
    WindowTokens tokens;
};

GuardConfig make_guard_config(const std::string& host, unsigned port, WindowTokens tokens);

struct Caller {
    std::string window;
    // Set when the token came in the query: the reply sets the cookie so the page's
    // later requests (images, scripts) carry it.
    std::string cookie_to_set;
};

// The refusal is a complete reply (401, 403 or 400 with its reason as text).
Result<Caller, http::Response> check_request(const http::Request& req, const GuardConfig& config);

std::string session_cookie(const std::string& name, const std::string& token);

}  // namespace kestil::shell
