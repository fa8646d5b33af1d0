// FaceTables' read side and the face run's error rows: pending photos, counts, one photo's file, the
// faces and people listings; and the one-statement look-ups outside a FaceTables (a face's crop
// source, the sidecar times of written folders).
#include "library/store/faces/face_tables.h"

namespace kestil::store::faces {

namespace {

// Steps `st` to the end, reading each row with `read`.
template <class T, class Read>
db::SqlResult<std::vector<T>> collect(db::Statement& st, Read read) {
    // The caller gets the whole list or an error: when a step or a row read fails, the rows
    // gathered so far are dropped. A statement without rows gives an empty vector, which is no
    // failure.
    std::vector<T> out;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        // The columns belong to the row the statement stands on, so the row must be read before
        // the next step moves on.
        auto row = read(st);
        if (!row) return err(row.error());
        out.push_back(std::move(row).value());
    }
}

// Wraps the plain integer in a result, so that collect can check it like the rows of the other
// readers.
db::SqlResult<std::int64_t> read_id(const db::Statement& st) {
    return st.column_int(0);
}

}  // namespace

// `st` holds the cached statement until collect has stepped through it; its destructor then resets
// the statement, on the error paths too.
db::SqlResult<std::vector<FaceMediaFile>> FaceTables::next_pending_face_media(std::uint32_t limit) {
    auto st = use(sql::next_pending_face_media());
    if (!st) return err(st.error());
    (*st)->bind(1, static_cast<std::int64_t>(limit));
    return collect<FaceMediaFile>(**st, read_face_media_file);
}

// Binds the size and mtime_ns that the listing returned rather than fresh ones, so a photo whose
// stored identity has changed since then answers false.
db::SqlResult<bool> FaceTables::still_pending(const FaceMediaFile& media) {
    auto st = use(sql::still_pending_face_media());
    if (!st) return err(st.error());
    (*st)->bind(1, media.media_id).bind(2, media.size).bind(3, media.mtime_ns);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    // The answer is a column of one expected row. No row is therefore an error here, while
    // has_current_face_scan reads it as false.
    if (*step != db::Step::Row) return err(no_rows_error());
    return (*st)->column_int(0) != 0;
}

db::SqlResult<FaceScanCounts> FaceTables::face_scan_counts() {
    auto st = use(sql::face_scan_counts());
    if (!st) return err(st.error());
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(no_rows_error());
    return read_face_scan_counts(**st);
}

db::SqlResult<std::vector<FailedFaceMedia>> FaceTables::failed_face_media(std::uint32_t limit) {
    auto st = use(sql::failed_face_media());
    if (!st) return err(st.error());
    (*st)->bind(1, static_cast<std::int64_t>(limit));
    return collect<FailedFaceMedia>(**st, read_failed_face_media);
}

db::SqlResult<std::optional<FaceMediaFile>> FaceTables::face_media_file(std::int64_t media_id) {
    auto st = use(sql::face_media_file());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    // An unknown id gives an empty optional; a row that is there but cannot be read gives an
    // error.
    if (*step != db::Step::Row) return std::optional<FaceMediaFile>();
    auto row = read_face_media_file(**st);
    if (!row) return err(row.error());
    return std::optional<FaceMediaFile>(std::move(row).value());
}

db::SqlStatus FaceTables::record_face_scan_error(const FaceMediaFile& media, std::string_view message) {
    return run(sql::record_face_scan_error(), [&](db::Statement& st) {
        st.bind(1, media.media_id).bind(2, media.size).bind(3, media.mtime_ns).bind(4, message);
    });
}

db::SqlStatus FaceTables::purge_face_scan_errors() {
    return run(sql::purge_face_scan_errors(),
               [&](db::Statement& st) { st.bind(1, kNotImageHtml).bind(2, kNotImageData); });
}

db::SqlResult<std::vector<FaceListRow>> FaceTables::list_faces(const FaceListQuery& query) {
    // An unset person_id lists all faces, 0 stands for the faces without a person, and another
    // value names the person. So person_id 0 with include_ignored false runs
    // list_faces_without_person with ?2 = 0.
    const std::string& text = !query.person_id        ? sql::list_faces_all()
                              : *query.person_id == 0 ? sql::list_faces_without_person()
                                                      : sql::list_faces_of_person();
    // The three texts share one parameter numbering, so a single bind sequence serves whichever
    // was chosen; ?1 matters to the listing of one person.
    auto st = use(text);
    if (!st) return err(st.error());
    (*st)->bind(1, query.person_id).bind(2, query.include_ignored ? 1 : 0);
    (*st)->bind(3, static_cast<std::int64_t>(query.limit)).bind(4, static_cast<std::int64_t>(query.offset));
    return collect<FaceListRow>(**st, read_face_list_row);
}

db::SqlResult<std::vector<PersonListRow>> FaceTables::list_people() {
    auto st = use(sql::list_people());
    if (!st) return err(st.error());
    return collect<PersonListRow>(**st, read_person_list_row);
}

db::SqlResult<std::vector<std::int64_t>> FaceTables::media_of_person(std::int64_t person_id) {
    auto st = use(sql::media_of_person());
    if (!st) return err(st.error());
    (*st)->bind(1, person_id);
    return collect<std::int64_t>(**st, read_id);
}

db::SqlResult<std::optional<std::int64_t>> FaceTables::media_of_face(std::int64_t face_id) {
    auto st = use(sql::media_of_face());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*st)->column_int(0));
}

db::SqlResult<bool> FaceTables::has_current_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns) {
    auto st = use(sql::has_current_face_scan());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id).bind(2, size).bind(3, mtime_ns);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    // A missing row and a stored 0 both mean no current scan; a failed step was returned as an
    // error above.
    return *step == db::Step::Row && (*st)->column_int(0) != 0;
}

// Works on a bare connection without a FaceTables, so the statement is prepared for this call and
// goes away with `st`.
db::SqlResult<std::optional<FaceCropSource>> find_face_crop_source(db::Connection& library, std::int64_t face_id) {
    auto st = library.prepare(sql::face_crop_source());
    if (!st) return err(st.error());
    st->bind(1, face_id);
    auto step = st->step();
    if (!step) return err(step.error());
    if (*step == db::Step::Done) return std::optional<FaceCropSource>();
    auto row = read_face_crop_source(*st);
    if (!row) return err(row.error());
    return std::optional<FaceCropSource>(std::move(row).value());
}

db::SqlStatus record_sidecar_times(db::Connection& library, std::span<const FolderSidecarTime> folders) {
    auto st = library.prepare(sql::record_sidecar_time());
    if (!st) return err(st.error());
    // Starts as success and doubles as the flag that no folder has failed yet.
    db::SqlStatus first;
    for (const auto& f : folders) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before the binds, also after a folder that failed.
        st->reset();
        st->bind(1, f.folder).bind(2, f.before).bind(3, f.after);
        // The loop goes on after a failure. If the second and third of four folders fail, the
        // fourth is still written and the second's error is returned.
        if (auto r = st->run(); !r && first) first = r;
    }
    return first;
}

}  // namespace kestil::store::faces
