// Small library.db fixtures: folder and media rows written straight into a fresh library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "library/db.h"
#include "library/schema.h"

namespace kestil::testing {

// Opens the library database under a test's data directory and fills it with direct inserts that
// use fixed filler values, so a test names just the columns it cares about. A folder goes in
// first, since its returned id is what a media row needs. The two readers then fetch managed flags
// and duplicate links back for checking. A failed open gives a default-constructed Connection, not
// an error.
inline db::Connection open_test_library(const std::string& data_dir) {
    auto conn = db::open_library_db(data_paths(data_dir).library_db);
    if (!conn) return db::Connection{};
    return std::move(conn).value();
}

inline std::int64_t insert_folder(db::Connection& conn, const std::string& path, int managed = 1) {
    // ?1 is used twice, so the name column holds the full path too.
    auto st = conn.prepare("INSERT INTO folder(path, name, sort_key, managed) VALUES (?1, ?1, '', ?2)");
    st->bind(1, path).bind(2, managed);
    (void)st->run();
    return conn.last_insert_rowid();
}

inline std::int64_t insert_media(db::Connection& conn, std::int64_t folder_id, const std::string& filename,
                                 int kind = 0, std::optional<std::int64_t> duplicate_of = std::nullopt,
                                 std::optional<std::int64_t> id = std::nullopt) {
    auto st = conn.prepare(
        "INSERT INTO media(id, folder_id, filename, kind, size, mtime, width, height, duplicate_of, rating) "
        "VALUES (?1, ?2, ?3, ?4, 1, 1, 1, 1, ?5, 3)");
    st->bind(1, id).bind(2, folder_id).bind(3, filename).bind(4, kind).bind(5, duplicate_of);
    (void)st->run();
    return conn.last_insert_rowid();
}

inline std::map<std::string, int> managed_by_path(db::Connection& conn) {
    std::map<std::string, int> out;
    auto st = conn.prepare("SELECT path, managed FROM folder");
    while (*st->step() == db::Step::Row) out[st->column_text(0)] = static_cast<int>(st->column_int(1));
    return out;
}

inline std::optional<std::int64_t> duplicate_of(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare("SELECT duplicate_of FROM media WHERE id = ?1");
    st->bind(1, media_id);
    // A missing row gives the same nullopt as a row with no duplicate link.
    if (*st->step() != db::Step::Row) return std::nullopt;
    return st->column_opt_int(0);
}

}  // namespace kestil::testing
