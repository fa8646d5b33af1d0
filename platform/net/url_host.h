// Host parsing of the URL parser: bracketed IPv6, opaque hosts of non-special schemes,
// and domains with their IPv4 forms ("0x7f.1", "2130706433", ...).
#pragma once

#include <string_view>

#include "common/result.h"
#include "platform/net/url.h"

namespace kestil::net {

// `opaque` is true for the hosts of non-special schemes.
Result<Host> parse_host(std::string_view input, bool opaque);

}  // namespace kestil::net
