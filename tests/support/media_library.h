// A data directory with a migrated library.db and thumbs.db, and a helper that
// records media files in it, for tests of code that looks media up by id.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/path_key.h"
#include "library/db.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

class MediaLibrary {
public:
    MediaLibrary() : paths_(data_paths(dir_.path())) {
        auto lib = db::open_library_db(paths_.library_db);
        if (!lib) throw std::runtime_error(lib.error().display());
        auto thumbs = db::open_thumb_cache_db(paths_.thumbs_db);
        if (!thumbs) throw std::runtime_error(thumbs.error().display());
    }

    const DataPaths& paths() const { return paths_; }
    const TempDir& dir() const { return dir_; }

    // Records the file at `path` (folder created on demand) and returns its media id.
    std::int64_t add_media(const std::string& path, int kind, std::optional<std::int64_t> duration_ms = std::nullopt) {
        auto conn = db::open_library_db(paths_.library_db);
        if (!conn) throw std::runtime_error(conn.error().display());
        const std::string folder = parent_path(path);
        auto f = conn->prepare("INSERT OR IGNORE INTO folder (path, name, sort_key) VALUES (?1, ?2, ?1)");
        f->bind(1, folder).bind(2, file_name(folder));
        if (!f->run()) throw std::runtime_error("folder insert failed");
        auto m = conn->prepare(
            "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height, duration_ms) "
            "VALUES ((SELECT id FROM folder WHERE path = ?1), ?2, ?3, 0, 0, 0, 0, ?4)");
        m->bind(1, folder).bind(2, file_name(path)).bind(3, kind).bind(4, duration_ms);
        if (!m->run()) throw std::runtime_error("media insert failed");
        return conn->last_insert_rowid();
    }

private:
    TempDir dir_;
    DataPaths paths_;
};

}  // namespace kestil::testing
