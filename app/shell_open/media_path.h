// Turning a media id into the path of a regular file inside a managed folder, so that the desktop
// is only ever asked to act on that file: rows of unmanaged folders or of other kinds, names that
// are not one plain name, links below the folder's root, directories and paths that are not UTF-8
// are all refused (browse::managed_media_real_path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::app {

// The canonical path (links of the root resolved). Every failure is `error_key` translated in
// the process locale; the cause is not passed on.
Result<std::string> resolve_managed_media_path(const std::string& library_db, std::int64_t media_id,
                                               std::string_view error_key);

}  // namespace kestil::app
