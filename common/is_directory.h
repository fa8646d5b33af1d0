// Whether a path names a directory, links followed (a link to a directory counts).
#pragma once

#include <string>

namespace kestil {

// False for anything that is not there or cannot be looked at.
bool is_directory(const std::string& path);

}  // namespace kestil
