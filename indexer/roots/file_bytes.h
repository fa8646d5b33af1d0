// Reading a small data file whole, telling a missing file apart from one that cannot be read.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::roots {

// The file's bytes; none when it does not exist; an error text for every other failure
// (a directory in its place, an I/O error).
Result<std::optional<std::string>> read_whole_file(const std::string& path);

}  // namespace kestil::roots
