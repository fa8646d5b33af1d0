// Media files by id, and the files of every video.
#include "library/store/media/media_files.h"

#include "common/path_key.h"
#include "library/column_read.h"
#include "library/in_list.h"

namespace kestil::store::media {

// Finds media files by joining a media row to its folder row and putting the stored folder path
// and file name together with join_path. The lookups of one id step once and turn Done into an
// empty optional, so a missing row is a normal answer and not an error. The list reads gather rows
// until Done and give up the whole list on a failure. None of this looks at the disk, so a path
// returned here may name a file that is gone.
db::SqlResult<std::optional<std::string>> media_file_path(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare("SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<std::string>();
    return std::optional<std::string>(join_path(st->column_text(0), st->column_text(1)));
}

// Opening and reading fail with different error types, and both are turned into text here. The
// connection is local to the call, so many lookups in a row are cheaper through the other
// overload.
Result<std::optional<std::string>> media_file_path(const DataPaths& paths, std::int64_t media_id) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto path = media_file_path(*conn, media_id);
    if (!path) return err(path.error().message);
    return std::move(*path);
}

std::string MediaLocation::path() const { return join_path(folder, filename); }

// Kind 0 is a photo and kind 1 a video, as the queries below use them. Folder and name stay apart
// in the result, and path() joins them on demand.
db::SqlResult<std::optional<MediaLocation>> managed_media_location(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(
        "SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id "
        "WHERE m.id = ?1 AND f.managed = 1 AND m.kind IN (0,1)");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<MediaLocation>();
    return std::optional<MediaLocation>(MediaLocation{st->column_text(0), st->column_text(1)});
}

// The order by id holds within one chunk only: chunks that give 5, 9 and 2, 7 come out as 5, 9, 2,
// 7. A folder id that is repeated in two chunks adds its photos twice.
db::SqlResult<std::vector<MediaName>> photos_in_folders(db::Connection& conn, const std::vector<std::int64_t>& folder_ids) {
    std::vector<MediaName> out;
    auto walked = db::for_each_id_chunk(folder_ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        // The text depends on the chunk's size, so it is prepared anew for each chunk. It needs
        // one placeholder for each id that bind_ids binds.
        auto st = conn.prepare(
            "SELECT id, filename FROM media WHERE kind = 0 AND duplicate_of IS NULL AND folder_id IN (" +
            db::placeholders(chunk.size()) + ") ORDER BY id");
        if (!st) return err(std::move(st).error());
        db::bind_ids(*st, chunk);
        for (;;) {
            auto step = st->step();
            if (!step) return err(std::move(step).error());
            if (*step == db::Step::Done) break;
            out.push_back(MediaName{st->column_int(0), st->column_text(1)});
        }
        return {};
    });
    if (!walked) return err(std::move(walked).error());
    return out;
}

// There are two levels of nothing: an empty result means that the id is no video, while an empty
// duration_ms inside a result means that the row stores no duration.
db::SqlResult<std::optional<VideoFile>> video_file(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(
        "SELECT f.path, m.filename, m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id\n"
        "             WHERE m.id = ?1 AND m.kind = 1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<VideoFile>();
    return std::optional<VideoFile>(VideoFile{join_path(st->column_text(0), st->column_text(1)), st->column_opt_int(2)});
}

// Videos of unmanaged folders and duplicates are included, and the order is not fixed.
db::SqlResult<std::vector<std::string>> video_file_paths(db::Connection& conn) {
    auto st = conn.prepare("SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.kind = 1");
    if (!st) return err(std::move(st).error());
    return db::collect_rows(*st, [](const db::Statement& row) -> db::SqlResult<std::string> {
        return join_path(row.column_text(0), row.column_text(1));
    });
}

}  // namespace kestil::store::media
