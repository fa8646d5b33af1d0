// The rows of table `root`: the folders the user chose and how each is scanned.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "library/sqlite.h"

namespace kestil::store::roots {

// The paths of the roots that are scanned (policy once or always), as stored.
db::SqlResult<std::vector<std::string>> scanned_root_paths(db::Connection& conn);

}  // namespace kestil::store::roots
