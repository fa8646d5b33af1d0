// Setting a damaged thumbs.db aside. The order keeps a stop half-way harmless: the log goes before
// the file (a new file never meets an old log), the shared-memory index last (SQLite rebuilds it).
#include "library/thumb_cache_open.h"

#include <filesystem>
#include <system_error>

#include "library/schema.h"

namespace kestil::db {

namespace {

namespace fs = std::filesystem;

Status remove_if_present(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return err("cannot remove " + path + ": " + ec.message());
    return {};
}

Status rename_if_present(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) return {};
    fs::rename(from, to, ec);
    if (ec) return err("cannot rename " + from + " to " + to + ": " + ec.message());
    return {};
}

Status set_aside(const std::string& path, const std::string& aside) {
    // An earlier set-aside's log must not pair with the file about to take its place.
    for (const char* companion : {"-wal", "-shm"})
        if (auto r = remove_if_present(aside + companion); !r) return r;
    if (auto r = rename_if_present(path + "-wal", aside + "-wal"); !r) return r;
    if (auto r = rename_if_present(path, aside); !r) return r;
    return remove_if_present(path + "-shm");
}

}  // namespace

Result<ThumbCacheOpen> open_thumb_cache_setting_aside(const std::string& path) {
    auto first = open_thumb_cache_db(path);
    if (first) return ThumbCacheOpen{std::move(first).value(), std::nullopt, {}};
    if (!first.error().unusable_file()) return err(first.error().display());

    const std::string reason = first.error().display();
    const std::string aside = path + kSetAsideSuffix;
    if (auto moved = set_aside(path, aside); !moved) return err(reason + "; " + moved.error());
    auto fresh = open_thumb_cache_db(path);
    if (!fresh) return err(fresh.error().display());
    return ThumbCacheOpen{std::move(fresh).value(), reason, aside};
}

}  // namespace kestil::db
