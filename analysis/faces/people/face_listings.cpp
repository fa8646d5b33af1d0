// The read side of the store and the face run's error rows: pending photos, counts, one photo's
// file, the faces and people listings.
#include "analysis/faces/people/face_store.h"

namespace kestil::people {

namespace sql = store::faces::sql;
namespace rows = store::faces;

namespace {

// Steps `st` to the end, reading each row with `read`.
template <class T, class Read>
db::SqlResult<std::vector<T>> collect(db::Statement& st, Read read) {
    std::vector<T> out;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        auto row = read(st);
        if (!row) return err(row.error());
        out.push_back(std::move(row).value());
    }
}

db::SqlResult<std::int64_t> read_id(const db::Statement& st) {
    return st.column_int(0);
}

}  // namespace

db::SqlResult<std::vector<FaceMediaFile>> FaceStore::next_pending_face_media(std::uint32_t limit) {
    auto st = use(sql::next_pending_face_media());
    if (!st) return err(st.error());
    (*st)->bind(1, static_cast<std::int64_t>(limit));
    return collect<FaceMediaFile>(**st, rows::read_face_media_file);
}

db::SqlResult<bool> FaceStore::still_pending(const FaceMediaFile& media) {
    auto st = use(sql::still_pending_face_media());
    if (!st) return err(st.error());
    (*st)->bind(1, media.media_id).bind(2, media.size).bind(3, media.mtime_ns);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(rows::no_rows_error());
    return (*st)->column_int(0) != 0;
}

db::SqlResult<FaceScanCounts> FaceStore::face_scan_counts() {
    auto st = use(sql::face_scan_counts());
    if (!st) return err(st.error());
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(rows::no_rows_error());
    return rows::read_face_scan_counts(**st);
}

db::SqlResult<std::optional<FaceMediaFile>> FaceStore::face_media_path(std::int64_t media_id) {
    auto st = use(sql::face_media_file());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return std::optional<FaceMediaFile>();
    auto row = rows::read_face_media_file(**st);
    if (!row) return err(row.error());
    return std::optional<FaceMediaFile>(std::move(row).value());
}

db::SqlStatus FaceStore::record_face_scan_error(const FaceMediaFile& media, std::string_view message) {
    return run(sql::record_face_scan_error(), [&](db::Statement& st) {
        st.bind(1, media.media_id).bind(2, media.size).bind(3, media.mtime_ns).bind(4, message);
    });
}

db::SqlStatus FaceStore::purge_face_scan_errors() {
    return run(sql::purge_face_scan_errors(), [&](db::Statement& st) {
        st.bind(1, store::faces::kNotImageHtml).bind(2, store::faces::kNotImageData);
    });
}

db::SqlResult<std::vector<FaceListRow>> FaceStore::list_face_rows(const FaceListQuery& query) {
    const std::string& text = !query.person_id        ? sql::list_faces_all()
                              : *query.person_id == 0 ? sql::list_faces_without_person()
                                                      : sql::list_faces_of_person();
    auto st = use(text);
    if (!st) return err(st.error());
    (*st)->bind(1, query.person_id).bind(2, query.include_ignored ? 1 : 0);
    (*st)->bind(3, static_cast<std::int64_t>(query.limit)).bind(4, static_cast<std::int64_t>(query.offset));
    return collect<FaceListRow>(**st, rows::read_face_list_row);
}

db::SqlResult<std::vector<PersonListRow>> FaceStore::list_people_rows() {
    auto st = use(sql::list_people());
    if (!st) return err(st.error());
    return collect<PersonListRow>(**st, rows::read_person_list_row);
}

db::SqlResult<std::vector<std::int64_t>> FaceStore::media_of_person(std::int64_t person_id) {
    auto st = use(sql::media_of_person());
    if (!st) return err(st.error());
    (*st)->bind(1, person_id);
    return collect<std::int64_t>(**st, read_id);
}

db::SqlResult<std::optional<std::int64_t>> FaceStore::media_of_face(std::int64_t face_id) {
    auto st = use(sql::media_of_face());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*st)->column_int(0));
}

db::SqlResult<bool> FaceStore::has_current_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns) {
    auto st = use(sql::has_current_face_scan());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id).bind(2, size).bind(3, mtime_ns);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    return *step == db::Step::Row && (*st)->column_int(0) != 0;
}

}  // namespace kestil::people
