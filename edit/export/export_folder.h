// The folder an export writes into, as the page names it: an absolute path of an existing
// directory. It is never created and never resolved against the current directory.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kestil::edit {

// Errors: "export folder must be an absolute path: DIR", "export folder does not exist:
// DIR: <os error>", "export folder is not a directory: DIR". Links to a directory count.
Status check_export_folder(std::string_view dir);

}  // namespace kestil::edit
