// Routes of the loopback transport, after the request guard (which also says where the
// token travels):
//   GET|HEAD /…                   the embedded page ("/" is "/index.html"); 404 when unknown;
//                                 no token needed
//   POST /__invoke/<command>      a program command; JSON object body; header token
//   POST /__window/<op>           the page's shell operations, per the permission set; header token
//                                 (open_url answers "browser" when serving a browser tab, which then
//                                 opens the URL itself, and null when the desktop opened it)
//   GET  /__events                Server-Sent Events, every emitted event; token in header or path
//   GET|HEAD /thumb|media|print|face/<path>   the application's protocols, streamed; token in
//                                 header or path ("/t/<token>/thumb/…")
//   /__test/…                     test mode only: folder-picker answers, recorded calls, a page
//                                 script run in a window (POST eval {window, script}); header token
//
// JSON bodies nest at most 64 levels; deeper ones are refused with 400 before any command
// sees them (a command that writes its arguments out again must not recurse without end).
//
// Reply forms of /__invoke and /__window: 200 with the reply (JSON as
// "application/json; charset=utf-8", bytes as "application/octet-stream"); any other
// status is a rejection whose body is the error text ("text/plain; charset=utf-8"):
//   400 the body is not a JSON object, nests too deep, or a bad name    401 no access token
//   403 wrong token, Host or Origin, or "Command … not allowed by ACL"
//   404 unknown route (or a path token on a route that takes the header)
//   405 wrong method   413 body too large
//   422 the command (or shell operation) failed: the body is its error text
//   500 the handler failed unexpectedly
#pragma once

#include <memory>
#include <string>

#include "platform/shell/asset_bundle.h"
#include "platform/shell/call_record.h"
#include "platform/shell/http/http_message.h"
#include "platform/shell/http/http_server.h"
#include "platform/shell/request_guard.h"
#include "platform/shell/shell_api.h"
#include "platform/shell/shell_windows.h"
#include "platform/shell/stream_event_hub.h"

namespace kestil::shell {

struct RouterParts {
    GuardConfig guard;
    const AppHooks* hooks = nullptr;
    std::shared_ptr<EventHub> events;
    ShellWindows* windows = nullptr;
    CallRecord* record = nullptr;
    const AssetBundle* assets = nullptr;
    bool test_mode = false;
};

class Router {
public:
    explicit Router(RouterParts parts) : p_(std::move(parts)) {}
    // Before the body is read: refuses what the guard or the route's token rule refuses,
    // and tells the server whether the request carries a valid token.
    http::Admission admit(const http::Request& head) const;
    http::Response handle(http::Request& req);

private:
    Result<Caller, http::Response> authorize(const http::Request& req) const;
    http::Response route(http::Request& req, const Caller& caller);
    http::Response asset(const http::Request& req, const std::string& path);
    http::Response invoke(const http::Request& req, const Caller& caller, std::string_view name);
    http::Response window_op(const http::Request& req, const Caller& caller, std::string_view segment);
    http::Response events(const Caller& caller);
    http::Response protocol(const http::Request& req, const std::string& name, std::string_view rest);
    http::Response test_route(const http::Request& req, std::string_view what);

    RouterParts p_;
};

// Finishing touches every reply gets: no CORS grant, no sniffing, no referrer.
void apply_common_headers(http::Response& r);

}  // namespace kestil::shell
