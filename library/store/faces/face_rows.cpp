// Row readers of the face statements, with the type checks of the library's checked column reads.
#include "library/store/faces/face_rows.h"

#include <limits>

#include "common/path_key.h"
#include "library/column_read.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::store::faces {

namespace {

// The full range, for columns where only the type is checked.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The defaults let ids, sizes and times through whatever their value; a caller that needs a
// narrower range passes its own bounds.
db::SqlResult<std::int64_t> int_col(const db::Statement& st, int col, std::int64_t min = kI64Min,
                                    std::int64_t max = kI64Max) {
    return db::read_int(st, col, min, max);
}

db::SqlResult<std::optional<std::int64_t>> opt_int_col(const db::Statement& st, int col) {
    return db::read_opt_int(st, col, kI64Min, kI64Max);
}

// The range is checked before the cast, which would otherwise wrap: 4294967296 would become 0 and
// -1 would become 4294967295.
db::SqlResult<std::uint32_t> u32_col(const db::Statement& st, int col) {
    auto v = int_col(st, col, 0, kU32Max);
    if (!v) return err(v.error());
    return static_cast<std::uint32_t>(*v);
}

// A REAL (or an INTEGER, widened) narrowed to single precision.
db::SqlResult<float> f32_col(const db::Statement& st, int col) {
    auto v = db::read_number(st, col);
    if (!v) return err(std::move(v).error());
    return static_cast<float>(*v);
}

db::SqlResult<std::string> text_col(const db::Statement& st, int col) {
    return db::read_text(st, col);
}

// Unlike the other helpers this one cannot report an error, so the readers assign its result
// without a check.
std::optional<std::string> opt_text_col(const db::Statement& st, int col) {
    return st.column_opt_text(col);
}

// Nonzero counts as true, so 2 and -1 both read as true.
db::SqlResult<bool> bool_col(const db::Statement& st, int col) {
    auto v = int_col(st, col);
    if (!v) return err(v.error());
    return *v != 0;
}

// A face box: x, y, w and h in four columns from `first`.
db::SqlResult<std::array<float, 4>> box_cols(const db::Statement& st, int first) {
    std::array<float, 4> box{};
    // The four columns must be adjacent and in this order in the SELECT. With `first` = 6 they are
    // 6 to 9, and the next field starts at 10.
    for (int i = 0; i < 4; ++i) {
        auto v = f32_col(st, first + i);
        if (!v) return err(v.error());
        box[static_cast<std::size_t>(i)] = *v;
    }
    return box;
}

}  // namespace

// Built by hand, because SQLite itself treats a query without rows as a success.
db::SqliteError no_rows_error() {
    return db::SqliteError{SQLITE_NOTFOUND, kNoRowsText};
}

// Expects a statement standing on a row, as the other readers do. The columns are all fetched
// before the checks, and the first failure in column order is the one returned.
db::SqlResult<FaceMediaFile> read_face_media_file(const db::Statement& st) {
    FaceMediaFile f;
    auto id = int_col(st, 0);
    auto folder = text_col(st, 1);
    auto name = text_col(st, 2);
    auto size = int_col(st, 3);
    auto mtime = int_col(st, 4);
    if (!id) return err(id.error());
    if (!folder) return err(folder.error());
    if (!name) return err(name.error());
    if (!size) return err(size.error());
    if (!mtime) return err(mtime.error());
    f.media_id = *id;
    f.folder = std::move(folder).value();
    f.file_name = std::move(name).value();
    // Joins the members and not the locals, whose texts were moved out just above.
    f.path = join_path(f.folder, f.file_name);
    f.size = *size;
    f.mtime_ns = *mtime;
    return f;
}

// The columns come in the order of the subqueries in face_scan_counts(). The struct is filled by
// position from four values of one type, so a swap here or there would compile and mix up the
// counts.
db::SqlResult<FaceScanCounts> read_face_scan_counts(const db::Statement& st) {
    auto processed = u32_col(st, 0);
    auto total = u32_col(st, 1);
    auto detected = u32_col(st, 2);
    auto failed = u32_col(st, 3);
    if (!processed) return err(processed.error());
    if (!total) return err(total.error());
    if (!detected) return err(detected.error());
    if (!failed) return err(failed.error());
    return FaceScanCounts{*processed, *total, *detected, *failed};
}

// Folder and name are needed only for the joined path and are not kept apart. The failure text is
// passed on without being interpreted.
db::SqlResult<FailedFaceMedia> read_failed_face_media(const db::Statement& st) {
    auto id = int_col(st, 0);
    auto folder = text_col(st, 1);
    auto name = text_col(st, 2);
    auto failure = text_col(st, 3);
    if (!id) return err(id.error());
    if (!folder) return err(folder.error());
    if (!name) return err(name.error());
    if (!failure) return err(failure.error());
    return FailedFaceMedia{*id, join_path(*folder, *name), std::move(failure).value()};
}

// Follows the column order of face_list(), where each name comes right after its id: 2 and 3 for
// the person, 4 and 5 for the suggestion. A face without a person has NULL in both 2 and 3, since
// the person is joined with a LEFT JOIN.
db::SqlResult<FaceListRow> read_face_list_row(const db::Statement& st) {
    FaceListRow r;
    auto id = int_col(st, 0);
    if (!id) return err(id.error());
    auto media = int_col(st, 1);
    if (!media) return err(media.error());
    auto person = opt_int_col(st, 2);
    if (!person) return err(person.error());
    auto suggested = opt_int_col(st, 4);
    if (!suggested) return err(suggested.error());
    auto box = box_cols(st, 6);
    if (!box) return err(box.error());
    auto ignored = bool_col(st, 10);
    if (!ignored) return err(ignored.error());
    r.id = *id;
    r.media_id = *media;
    r.person_id = *person;
    r.person_name = opt_text_col(st, 3);
    r.suggested_person_id = *suggested;
    r.suggested_person_name = opt_text_col(st, 5);
    r.x = (*box)[0];
    r.y = (*box)[1];
    r.w = (*box)[2];
    r.h = (*box)[3];
    r.ignored = *ignored;
    return r;
}

// The representative has to be optional: a person whose listed faces are all ignored arrives with
// counts 0 and 0 and a NULL id, because MIN over no values is NULL.
db::SqlResult<PersonListRow> read_person_list_row(const db::Statement& st) {
    PersonListRow r;
    auto id = int_col(st, 0);
    if (!id) return err(id.error());
    auto faces = u32_col(st, 2);
    if (!faces) return err(faces.error());
    auto photos = u32_col(st, 3);
    if (!photos) return err(photos.error());
    auto representative = opt_int_col(st, 4);
    if (!representative) return err(representative.error());
    r.id = *id;
    r.name = opt_text_col(st, 1);
    r.face_count = *faces;
    r.photo_count = *photos;
    r.representative_face_id = *representative;
    return r;
}

// The key and the name are both empty for a face without a person. The box takes columns 2 to 5,
// which leaves the embedding at 6 and the flag at 7.
db::SqlResult<StoredFace> read_stored_face(const db::Statement& st) {
    StoredFace f;
    f.person_key = opt_text_col(st, 0);
    f.name = opt_text_col(st, 1);
    auto box = box_cols(st, 2);
    if (!box) return err(box.error());
    f.box = *box;
    // The embedding gets no error check: a NULL or too short blob becomes an empty vector, and the
    // face is still returned.
    f.embedding = embedding_column(st, 6);
    auto ignored = bool_col(st, 7);
    if (!ignored) return err(ignored.error());
    f.ignored = *ignored;
    return f;
}

// Has the column layout of read_stored_face() from the box onward, but starts with the face's and
// the person's ids in place of key and name.
db::SqlResult<PhotoFace> read_photo_face(const db::Statement& st) {
    PhotoFace f;
    auto id = int_col(st, 0);
    if (!id) return err(id.error());
    auto person = opt_int_col(st, 1);
    if (!person) return err(person.error());
    auto box = box_cols(st, 2);
    if (!box) return err(box.error());
    f.box = *box;
    auto ignored = bool_col(st, 7);
    if (!ignored) return err(ignored.error());
    f.id = *id;
    f.person_id = *person;
    f.embedding = embedding_column(st, 6);
    f.ignored = *ignored;
    return f;
}

// Folder and name stay separate here, unlike in read_face_media_file(). The time in column 3 is
// already in nanoseconds, as media_time() converts it in the query.
db::SqlResult<FaceCropSource> read_face_crop_source(const db::Statement& st) {
    FaceCropSource c;
    auto folder = text_col(st, 0);
    if (!folder) return err(folder.error());
    auto name = text_col(st, 1);
    if (!name) return err(name.error());
    auto size = int_col(st, 2);
    if (!size) return err(size.error());
    auto mtime = int_col(st, 3);
    if (!mtime) return err(mtime.error());
    auto box = box_cols(st, 4);
    if (!box) return err(box.error());
    c.box = *box;
    c.folder = std::move(folder).value();
    c.file_name = std::move(name).value();
    c.size = *size;
    c.mtime_ns = *mtime;
    return c;
}

}  // namespace kestil::store::faces
