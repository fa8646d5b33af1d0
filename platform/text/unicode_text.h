// The full Unicode lower-case mapping, through GLib's tables.
#pragma once

#include <string>
#include <string_view>

namespace kestil::platform {

// The full Unicode lower-case mapping (not only ASCII); malformed input is made valid first (utf8_lossy).
std::string utf8_lower(std::string_view text);

}  // namespace kestil::platform
