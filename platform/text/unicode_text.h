// Unicode text operations the standard library lacks: the full lower-case mapping and the
// repair of byte strings that are not UTF-8 (file names on Linux are bytes).
#pragma once

#include <string>
#include <string_view>

namespace kestil::platform {

// Each malformed byte sequence replaced by U+FFFD; valid text is returned unchanged.
std::string utf8_make_valid(std::string_view bytes);

// The full Unicode lower-case mapping (not only ASCII); malformed input is made valid first.
std::string utf8_lower(std::string_view text);

}  // namespace kestil::platform
