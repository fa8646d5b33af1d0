// The work of the commands that hand a photo, a video or a managed folder to the desktop: open
// with the default application, show Properties, show a folder in the file manager. Each runs on
// a blocking thread with its own read-only connection, takes no process-wide lock and writes
// nothing. Failures are translated message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/desktop/opener.h"

namespace kestil::app {

// Resolution fails: "app.open_media_unavailable"; the desktop refuses: "app.open_media_failed".
Status open_media(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t media_id);

// Resolution fails: "app.open_media_unavailable"; a path the desktop cannot take and the file
// manager's refusal are texts that begin with "Desktop shell: ".
Status show_media_properties(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t media_id);

// The database cannot be opened: its own text; no managed folder with that id:
// "app.folder_missing"; not a readable directory: "app.folder_missing_or_access_denied"; the
// file manager refuses: "app.explorer_open_failed" with the desktop's reason. With a media id
// whose file lies in that folder, the file is revealed (selected) in it; any other media id
// shows the folder alone.
Status open_folder_in_explorer(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t folder_id,
                               std::optional<std::int64_t> media_id = std::nullopt);

// The path itself, or "Desktop shell: invalid Unicode path" / "Desktop shell: invalid file path".
Result<std::string> check_shell_path(const std::string& path);

}  // namespace kestil::app
