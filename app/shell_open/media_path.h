// Turning a media id into the path of a regular file that lies directly inside a managed folder,
// so that the desktop is only ever asked to act on that file: rows of unmanaged folders or of other
// kinds, names that are not one plain name, links, directories and files whose real location is
// outside their folder are all refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::app {

// The canonical path (links of the folder resolved). Every failure is `error_key` translated in
// the process locale; the cause is not passed on.
Result<std::string> resolve_managed_media_path(const std::string& library_db, std::int64_t media_id,
                                               std::string_view error_key);

// A file name stored in the library is one plain name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace kestil::app
