// The standard reason phrases of HTTP status codes (RFC 9110 and the registry's
// other common codes), for messages that name a status the way people read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestil::net {

// "Not Found" for 404; none for a code without a registered phrase.
std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found", or "299 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace kestil::net
