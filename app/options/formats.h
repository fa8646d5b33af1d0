// The file extensions the library takes in, derived from the format switches. The rest of the
// system works with these lists, never with the switches themselves.
#pragma once

#include <string>
#include <vector>

#include "app/options/app_options.h"

namespace kestil::app {

// The extensions switched off, lower case without the dot. With `scan_photos` off the 21 photo
// extensions come first and an extension may then appear twice; callers only test membership.
std::vector<std::string> disabled_extensions(const AppOptions& options);

// The extensions switched on, each once, in the scanner's order; possibly empty.
std::vector<std::string> enabled_extensions(const AppOptions& options);

}  // namespace kestil::app
