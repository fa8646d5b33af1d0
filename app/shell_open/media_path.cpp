// Resolving a managed media file for the desktop commands.
#include "app/shell_open/media_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "common/path_key.h"
#include "common/utf8.h"
#include "library/db.h"
#include "library/i18n.h"

namespace kestil::app {

namespace {

constexpr std::string_view kLookupSql =
    "SELECT f.path,m.filename FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "             WHERE m.id=?1 AND f.managed=1 AND m.kind IN (0,1)";

std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

std::optional<std::string> resolve(const std::string& library_db, std::int64_t media_id) {
    std::string folder, name;
    {
        auto conn = db::open_read_only(library_db);
        if (!conn) return std::nullopt;
        auto stmt = conn->prepare(kLookupSql);
        if (!stmt) return std::nullopt;
        stmt->bind(1, media_id);
        auto step = stmt->step();
        if (!step || *step != db::Step::Row) return std::nullopt;
        folder = stmt->column_text(0);
        name = stmt->column_text(1);
    }
    if (!is_plain_file_name(name)) return std::nullopt;
    const auto canonical_folder = canonical(folder);
    if (!canonical_folder) return std::nullopt;
    const std::string joined = join_path(*canonical_folder, name);
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::nullopt;
    const auto canonical_file = canonical(joined);
    if (!canonical_file || parent_path(*canonical_file) != *canonical_folder) return std::nullopt;
    if (::stat(canonical_file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The path travels to the page and the desktop as text.
    if (!is_valid_utf8(*canonical_file)) return std::nullopt;
    return canonical_file;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<std::string> resolve_managed_media_path(const std::string& library_db, std::int64_t media_id,
                                               std::string_view error_key) {
    if (auto path = resolve(library_db, media_id)) return std::move(*path);
    return err(i18n::tr(error_key));
}

}  // namespace kestil::app
