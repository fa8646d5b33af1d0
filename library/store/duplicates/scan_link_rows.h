// The rows of the scan-time duplicate pass: the originals a scanned file may link to, the ids of
// the rows it links, the link written, and the check that a row already names its original.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/sqlite.h"
#include "library/store/duplicates/review_rows.h"

namespace kestil::store::duplicates {

// The originals (sql::link_originals), a row at a time; the row is read apart from the move to it
// so the caller can stop between the two.
class OriginalRowCursor {
public:
    static db::SqlResult<OriginalRowCursor> open(db::Connection& conn);
    // Moves to the next row: true while on a row, false after the last.
    db::SqlResult<bool> next();
    db::SqlResult<OriginalRow> row() const { return read_original_row(st_); }

private:
    explicit OriginalRowCursor(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// The id of the media row named `filename` in folder `folder_id`; nothing without one.
db::SqlResult<std::optional<std::int64_t>> media_id_in_folder(db::Connection& conn, std::int64_t folder_id,
                                                              const std::string& filename);
// The id of the media row named `filename` in the folder whose path is `folder`; nothing without one.
db::SqlResult<std::optional<std::int64_t>> media_id_at_path(db::Connection& conn, const std::string& folder,
                                                            const std::string& filename);

// Media `id` becomes a copy of `target`. The caller holds the library writer lock.
db::SqlStatus set_duplicate_of(db::Connection& conn, std::int64_t target, std::int64_t id);

// Whether a row already names a given file as its original (sql::links_to_path). The statement is
// prepared at the first check and kept for the object's life.
class LinkToPathCheck {
public:
    explicit LinkToPathCheck(db::Connection& conn) : conn_(&conn) {}
    // The row of `filename` in folder `folder_id` against the file `target_filename` in the
    // folder whose path is `target_folder`.
    db::SqlResult<bool> links(std::int64_t folder_id, const std::string& filename, const std::string& target_folder,
                              const std::string& target_filename);

private:
    db::Connection* conn_;
    std::optional<db::Statement> st_;
};

// A row that copies may name as their original: its file and the size and modification time its
// row holds.
struct LinkTarget {
    std::string folder;
    std::string filename;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;
};

// Row `id` when it is still an original (no link of its own) in a managed folder
// (sql::original_link_target); nothing otherwise. The statement is kept for the object's life.
class LinkTargetLookup {
public:
    explicit LinkTargetLookup(db::Connection& conn) : conn_(&conn) {}
    db::SqlResult<std::optional<LinkTarget>> find(std::int64_t id);

private:
    db::Connection* conn_;
    std::optional<db::Statement> st_;
};

}  // namespace kestil::store::duplicates
