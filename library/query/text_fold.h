// Lower-casing for the case-blind comparisons of the search and caption queries (the UTF-8 walking
// and White_Space they also need are in common/).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestil::query {

// Lower-cases every code point by the Unicode simple lower-case mapping.
std::string lower_unicode(std::string_view text);

}  // namespace kestil::query
