// The permission set of the page: which of the shell's own operations (window, event,
// dialog, opener, app information) each window may call. Program commands are not
// gated here; the application checks the caller where a command needs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestil::shell {

struct Grant {
    std::string operation;            // e.g. "window.minimize"
    std::vector<std::string> windows; // labels the grant applies to
};

const std::vector<Grant>& grants();

// True when `window` may call `operation`. Anything not granted is refused.
bool acl_allows(std::string_view operation, std::string_view window);
// "Command {operation} not allowed by ACL"
std::string acl_refusal_text(std::string_view operation);

// The opener's URL scope: "http://…", "https://…", "mailto:…" and "tel:…" only,
// with no whitespace or control characters.
bool opener_url_allowed(std::string_view url);

// The shell operation behind a "/__window/<name>" route segment.
std::string window_route_operation(std::string_view segment);

inline constexpr const char* kEventListen = "event.listen";

}  // namespace kestil::shell
