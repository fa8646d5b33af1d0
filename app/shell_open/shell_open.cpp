// Opening media and folders on the desktop.
#include "app/shell_open/shell_open.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/shell_open/media_path.h"
#include "common/i18n.h"
#include "common/is_directory.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "library/db.h"
#include "library/store/folders/folder_rows.h"

namespace kestil::app {

namespace {

// Each command turns its ids into a path, checks it, and only then calls the opener, so a failed
// lookup never reaches the desktop. Opening and properties both start from
// resolve_managed_media_path. The folder command reads the folder's row first and treats the media
// id as a hint, whose failure does not fail the command. Nothing is kept between calls.
constexpr const char* kShellPrefix = "Desktop shell: ";

}  // namespace

Status open_media(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t media_id) {
    auto path = resolve_managed_media_path(library_db, media_id, "app.open_media_unavailable");
    if (!path) return err(path.error());
    if (!opener.open_file(*path)) return err(i18n::tr("app.open_media_failed"));
    return {};
}

Status show_media_properties(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t media_id) {
    auto path = resolve_managed_media_path(library_db, media_id, "app.open_media_unavailable");
    if (!path) return err(path.error());
    auto checked = check_shell_path(*path);
    if (!checked) return err(checked.error());
    if (auto shown = opener.show_item_properties(*checked); !shown) return err(kShellPrefix + shown.error());
    return {};
}

// The file of `media_id` when it lies directly in `folder` (both with links resolved).
std::optional<std::string> file_in_folder(const std::string& library_db, std::int64_t media_id, const std::string& folder) {
    // The error text is dropped: a failed resolution becomes nullopt, and the caller falls back to
    // the plain folder.
    auto file = resolve_managed_media_path(library_db, media_id, "app.open_media_unavailable");
    if (!file) return std::nullopt;
    std::error_code ec;
    // The file's path already has its links resolved, so the folder's must too before the texts
    // are compared. If /p links to /data/p, the parent of /data/p/a.jpg is /data/p, which would
    // not equal /p.
    const auto real_folder = std::filesystem::canonical(folder, ec);
    if (ec || parent_path(*file) != real_folder.string()) return std::nullopt;
    return *file;
}

Status open_folder_in_explorer(platform::DesktopOpener& opener, const std::string& library_db, std::int64_t folder_id,
                               std::optional<std::int64_t> media_id) {
    std::string folder;
    {
        // The inner scope ends the connection before the disk checks and the desktop call.
        auto conn = db::open_read_only(library_db);
        if (!conn) return err(conn.error().display());
        auto path = store::folders::managed_folder_path(*conn, folder_id);
        // The outer test catches a failed query, the inner one an id without a managed folder.
        if (!path || !*path) return err(i18n::tr("app.folder_missing"));
        folder = std::move(**path);
    }
    if (folder.empty() || folder.front() != '/' || !is_directory(folder))
        return err(i18n::tr("app.folder_missing_or_access_denied"));
    const auto file = media_id ? file_in_folder(library_db, *media_id, folder) : std::nullopt;
    if (auto shown = file ? opener.reveal_item(*file) : opener.show_folder(folder); !shown)
        return err(i18n::tr("app.explorer_open_failed", {{"error", shown.error()}}));
    return {};
}

Result<std::string> check_shell_path(const std::string& path) {
    if (!is_valid_utf8(path)) return err(std::string(kShellPrefix) + "invalid Unicode path");
    // NUL is valid UTF-8, so it needs its own test; a C string would end there and name another
    // path.
    if (path.empty() || path.find('\0') != std::string::npos)
        return err(std::string(kShellPrefix) + "invalid file path");
    return path;
}

}  // namespace kestil::app
