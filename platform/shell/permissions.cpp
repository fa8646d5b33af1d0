// The grant table and the opener scope.
#include "platform/shell/permissions.h"

#include <algorithm>

#include "common/ascii.h"
#include "platform/shell/app_context.h"

namespace kestil::shell {

// Decides what a window may ask of the shell. A route segment is mapped to an operation name,
// which is looked up in a table built on first use; a name without an entry is refused. URLs to be
// opened pass a separate check of their characters and scheme.
const std::vector<Grant>& grants() {
    static const std::vector<Grant> table = [] {
        const std::vector<std::string> main_only{kMainWindow};
        std::vector<Grant> g;
        for (const char* op : {
                 "app.info",
                 "event.listen",
                 "event.unlisten",
                 "window.minimize",
                 "window.toggle_maximize",
                 "window.internal_toggle_maximize",
                 "window.close",
                 "window.is_maximized",
                 "window.start_dragging",
                 "dialog.open",
                 "opener.open_url",
             }) {
            g.push_back({op, main_only});
        }
        return g;
    }();
    return table;
}

bool acl_allows(std::string_view operation, std::string_view window) {
    for (const auto& g : grants()) {
        if (g.operation != operation) continue;
        // The first entry for an operation decides, so a second entry for the same name would have
        // no effect.
        return std::find(g.windows.begin(), g.windows.end(), window) != g.windows.end();
    }
    return false;
}

std::string acl_refusal_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool opener_url_allowed(std::string_view url) {
    if (url.size() > 8192) return false;
    for (char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    auto starts_with_ci = [&](std::string_view prefix) { return iequals_ascii(url.substr(0, prefix.size()), prefix); };
    if (starts_with_ci("http://") || starts_with_ci("https://")) return url.size() > url.find("//") + 2;
    if (starts_with_ci("mailto:") || starts_with_ci("tel:")) return url.size() > url.find(':') + 1;
    return false;
}

std::string window_route_operation(std::string_view segment) {
    if (segment == "pick_folder") return "dialog.open";
    if (segment == "open_url") return "opener.open_url";
    if (segment == "app_info") return "app.info";
    // Unknown segments get a name too; the grant table is what turns them away.
    return "window." + std::string(segment);
}

}  // namespace kestil::shell
