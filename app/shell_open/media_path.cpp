// Resolving a managed media file for the desktop commands, through the media protocol's resolver.
#include "app/shell_open/media_path.h"

#include "app/browse/media_file.h"
#include "common/i18n.h"
#include "common/utf8.h"

namespace kestil::app {

Result<std::string> resolve_managed_media_path(const std::string& library_db, std::int64_t media_id,
                                               std::string_view error_key) {
    auto path = browse::managed_media_real_path(library_db, media_id);
    // The path travels to the page and the desktop as text.
    if (path && is_valid_utf8(*path)) return std::move(*path);
    return err(i18n::tr(error_key));
}

}  // namespace kestil::app
