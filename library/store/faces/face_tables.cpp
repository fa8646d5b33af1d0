// FaceTables: the cached statements, and the writes and reads of a photo's faces, the persons,
// their centroids, the edits and the sidecar import and export.
#include "library/store/faces/face_tables.h"

#include "library/column_read.h"
#include "library/store/connection_sql.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::store::faces {

// The cache hands out one statement per text, so two live uses of the same text would step and
// rebind the same statement. Let one use end before the next begins.
db::SqlResult<FaceTables::Use> FaceTables::use(std::string_view text) {
    auto st = statements_.get(text);
    if (!st) return err(st.error());
    return Use(*st);
}

// For statements whose rows nobody reads. The result is computed before `st` is destroyed, so the
// reset comes after the statement has run to its end or failed.
db::SqlStatus FaceTables::run(std::string_view text, const std::function<void(db::Statement&)>& bind) {
    auto st = use(text);
    if (!st) return err(st.error());
    bind(**st);
    return (*st)->run();
}

namespace {

// Steps to the one row the statement must yield.
db::SqlStatus step_to_row(db::Statement& st) {
    // Leaves the statement standing on the row: the caller reads its columns next, while its Use
    // is still alive. A second row would go unnoticed, since nothing steps again.
    auto step = st.step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(no_rows_error());
    return {};
}

// Steps to the end, the first column of each row as an id.
db::SqlResult<std::vector<std::int64_t>> collect_ids(db::Statement& st) {
    // Returns the complete list or the error, and an empty list when there are no rows.
    std::vector<std::int64_t> ids;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return ids;
        ids.push_back(st.column_int(0));
    }
}

// Whether a one-row EXISTS statement says yes.
db::SqlResult<bool> exists_row(db::Statement& st) {
    // No row counts as no, unlike step_to_row, which makes it an error.
    auto step = st.step();
    if (!step) return err(step.error());
    return *step == db::Step::Row && st.column_int(0) != 0;
}

// Fills four parameters in a row, starting at `first`: 4 gives ?4 to ?7 for a detected face, 3
// gives ?3 to ?6 for an imported one. Widening a float to double keeps its exact value.
void bind_box(db::Statement& st, int first, const std::array<float, 4>& box) {
    for (int i = 0; i < 4; ++i) st.bind(first + i, static_cast<double>(box[static_cast<std::size_t>(i)]));
}

}  // namespace

// The number means something only when compared with an earlier one from the same connection. It
// does not move for this connection's own commits, which total_changes covers, so noticing changes
// from both sides takes both.
db::SqlResult<std::int64_t> FaceTables::data_version() {
    auto st = use(connection::sql::kDataVersion);
    if (!st) return err(st.error());
    if (auto r = step_to_row(**st); !r) return err(r.error());
    return (*st)->column_int(0);
}

std::int64_t FaceTables::total_changes() const { return sqlite3_total_changes64(connection().handle()); }

// A photo's faces.

db::SqlResult<std::vector<std::int64_t>> FaceTables::persons_of_media(std::int64_t media_id) {
    // The ids come from the photo's face rows, so a caller that needs them after
    // delete_faces_of_media must read them first.
    auto st = use(sql::persons_of_media_faces());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    return collect_ids(**st);
}

db::SqlStatus FaceTables::delete_faces_of_media(std::int64_t media_id) {
    return run(sql::delete_faces_of_media(), [&](db::Statement& st) { st.bind(1, media_id); });
}

db::SqlStatus FaceTables::delete_face_scan(std::int64_t media_id) {
    return run(sql::delete_face_scan(), [&](db::Statement& st) { st.bind(1, media_id); });
}

db::SqlStatus FaceTables::delete_face_scan_error(std::int64_t media_id) {
    return run(sql::delete_face_scan_error(), [&](db::Statement& st) { st.bind(1, media_id); });
}

db::SqlStatus FaceTables::insert_detected_face(std::int64_t media_id, std::int64_t person_id,
                                               std::optional<std::int64_t> suggested_person_id,
                                               const std::array<float, 4>& box, std::span<const std::uint8_t> blob) {
    // A missing suggestion is bound as an empty optional, while the person is required: a detected
    // face is stored with a person from the start.
    return run(sql::insert_detected_face(), [&](db::Statement& st) {
        st.bind(1, media_id).bind(2, person_id).bind(3, suggested_person_id);
        bind_box(st, 4, box);
        st.bind_blob(8, blob.data(), blob.size());
    });
}

db::SqlStatus FaceTables::insert_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                                           std::int64_t detected) {
    // The model revision is no argument: the row carries kFaceModelRev, and a scan is current only
    // while the two agree. Raising the constant makes the scans stored before it count as not
    // current.
    return run(sql::insert_face_scan(), [&](db::Statement& st) {
        st.bind(1, media_id).bind(2, size).bind(3, mtime_ns);
        st.bind(4, detected).bind(5, kFaceModelRev);
    });
}

db::SqlResult<std::int64_t> FaceTables::insert_person(std::string_view key, std::optional<std::string_view> name) {
    auto r = run(sql::insert_person(), [&](db::Statement& st) { st.bind(1, key).bind(2, name); });
    if (!r) return err(r.error());
    // The id must be read right after the insert, before another insert on this connection
    // replaces it. The check above matters too, because a failed insert would leave the id of an
    // older row here.
    return connection().last_insert_rowid();
}

db::SqlResult<std::vector<MatchCandidateRow>> FaceTables::match_candidates() {
    auto st = use(sql::match_candidates());
    if (!st) return err(st.error());
    std::vector<MatchCandidateRow> rows;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return rows;
        MatchCandidateRow r;
        r.id = (*st)->column_int(0);
        r.named = (*st)->column_int(1) != 0;
        // Column 2 is read twice, once for the size of the stored blob and once for the decoded
        // vector.
        r.bytes = blob_column_bytes(**st, 2);
        r.centroid = embedding_column(**st, 2);
        r.eligible = (*st)->column_int(3) != 0;
        rows.push_back(std::move(r));
    }
}

db::SqlResult<bool> FaceTables::media_faces_eligible(std::int64_t media_id) {
    auto st = use(sql::media_faces_eligible());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    return exists_row(**st);
}

// Centroids.

db::SqlResult<StoredCentroid> FaceTables::centroid_of_person(std::int64_t person_id) {
    // A person without a centroid has no row and gives an error, not a count of 0.
    auto st = use(sql::centroid_of_person());
    if (!st) return err(st.error());
    (*st)->bind(1, person_id);
    if (auto r = step_to_row(**st); !r) return err(r.error());
    return StoredCentroid{embedding_column(**st, 0), (*st)->column_int(1)};
}

// No averaging happens here: `blob` must already be the new centroid with the face merged in, not
// the face's own embedding. The statement raises the count by itself, so a centroid of 4 faces
// becomes one of 5.
db::SqlStatus FaceTables::fold_into_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob) {
    return run(sql::fold_into_centroid(),
               [&](db::Statement& st) { st.bind(1, person_id).bind_blob(2, blob.data(), blob.size()); });
}

db::SqlStatus FaceTables::insert_first_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob) {
    return run(sql::insert_first_centroid(),
               [&](db::Statement& st) { st.bind(1, person_id).bind_blob(2, blob.data(), blob.size()); });
}

// Sets the vector and the count together, with the count given by the caller; fold_into_centroid
// adds one to the stored count instead.
db::SqlStatus FaceTables::upsert_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob,
                                          std::int64_t sample_count) {
    return run(sql::upsert_centroid(), [&](db::Statement& st) {
        st.bind(1, person_id).bind_blob(2, blob.data(), blob.size()).bind(3, sample_count);
    });
}

db::SqlStatus FaceTables::delete_centroid(std::int64_t person_id) {
    return run(sql::delete_centroid(), [&](db::Statement& st) { st.bind(1, person_id); });
}

// While the mark is set, named_centroids leaves out the stored vector, so clear it only once the
// stored centroid matches the person's eligible faces.
db::SqlStatus FaceTables::clear_centroid_stale(std::int64_t person_id) {
    return run(sql::clear_centroid_stale(), [&](db::Statement& st) { st.bind(1, person_id); });
}

// Hands over one embedding at a time instead of gathering them all. The statement stays open
// during the callback, so `each` must not call this method again on the same FaceTables. An error
// can arrive after some calls, so a sum built by then is incomplete.
db::SqlStatus FaceTables::each_eligible_embedding(std::int64_t person_id,
                                                  const std::function<void(const std::vector<float>&)>& each) {
    auto st = use(sql::eligible_embeddings_of_person());
    if (!st) return err(st.error());
    (*st)->bind(1, person_id);
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return {};
        // The vector is a temporary that ends with the call; a callback that wants to keep it must
        // copy it.
        each(embedding_column(**st, 0));
    }
}

db::SqlResult<std::vector<std::int64_t>> FaceTables::all_person_ids() {
    auto st = use(sql::all_person_ids());
    if (!st) return err(st.error());
    return collect_ids(**st);
}

// Suggestions.

db::SqlResult<std::vector<NamedCentroidRow>> FaceTables::named_centroids() {
    auto st = use(sql::named_centroids());
    if (!st) return err(st.error());
    std::vector<NamedCentroidRow> rows;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return rows;
        // The fields are filled in the order id, name, stale, centroid, so column 3 is read ahead
        // of column 2.
        NamedCentroidRow r{(*st)->column_int(0), (*st)->column_text(1), (*st)->column_int(3) != 0, {}};
        // A stale person may have no stored blob at all. The vector then stays empty, and callers
        // must check `stale` before they compare with it.
        if (!r.stale) r.centroid = embedding_column(**st, 2);
        rows.push_back(std::move(r));
    }
}

db::SqlResult<std::optional<std::vector<float>>> FaceTables::eligible_face_embedding(std::int64_t face_id) {
    auto st = use(sql::eligible_face_embedding());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    // An unknown face and one that is not eligible look the same to the caller: both give an empty
    // optional.
    if (*step != db::Step::Row) return std::optional<std::vector<float>>();
    return std::optional<std::vector<float>>(embedding_column(**st, 0));
}

// Edits.

db::SqlResult<std::optional<std::int64_t>> FaceTables::person_of_face(std::int64_t face_id) {
    auto st = use(sql::person_of_face());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    // An unknown face is an error, while a known face with a NULL person gives an empty optional.
    if (auto r = step_to_row(**st); !r) return err(r.error());
    return (*st)->column_opt_int(0);
}

db::SqlStatus FaceTables::set_face_person(std::int64_t face_id, std::optional<std::int64_t> person_id) {
    // An empty person_id is bound as NULL, which takes the face out of its person.
    return run(sql::set_face_person(), [&](db::Statement& st) { st.bind(1, face_id).bind(2, person_id); });
}

db::SqlStatus FaceTables::set_face_ignored(std::int64_t face_id, bool ignored) {
    return run(sql::set_face_ignored(), [&](db::Statement& st) { st.bind(1, face_id).bind(2, ignored ? 1 : 0); });
}

db::SqlStatus FaceTables::rename_person(std::int64_t person_id, std::optional<std::string_view> name) {
    return run(sql::rename_person(), [&](db::Statement& st) { st.bind(1, person_id).bind(2, name); });
}

// Returns the raw bytes without decoding them and, unlike eligible_face_embedding, does not ask
// whether the face is eligible.
db::SqlResult<std::vector<std::uint8_t>> FaceTables::face_embedding_blob(std::int64_t face_id) {
    auto st = use(sql::face_embedding());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    if (auto r = step_to_row(**st); !r) return err(r.error());
    return (*st)->column_blob(0);
}

// Sidecar export and import.

db::SqlResult<std::vector<StoredFace>> FaceTables::faces_for_sidecar(std::int64_t media_id) {
    auto st = use(sql::faces_for_sidecar());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    std::vector<StoredFace> out;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        auto row = read_stored_face(**st);
        // One unreadable face fails the whole read, so a sidecar is not built from a partial list.
        if (!row) return err(row.error());
        out.push_back(std::move(row).value());
    }
}

db::SqlResult<std::vector<PhotoFace>> FaceTables::faces_of_media(std::int64_t media_id) {
    auto st = use(sql::faces_of_media());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    return db::collect_rows(**st, read_photo_face);
}

db::SqlStatus FaceTables::delete_face(std::int64_t face_id) {
    return run(sql::delete_face(), [&](db::Statement& st) { st.bind(1, face_id); });
}

// Returns no id. Read it with person_id_by_key afterwards: last_insert_rowid would not give it
// when the key already existed and the row was merely updated.
db::SqlStatus FaceTables::upsert_person_by_key(std::string_view key, std::optional<std::string_view> name) {
    return run(sql::upsert_person_by_key(), [&](db::Statement& st) { st.bind(1, key).bind(2, name); });
}

// An unknown key is an error, so an import calls upsert_person_by_key first.
db::SqlResult<std::int64_t> FaceTables::person_id_by_key(std::string_view key) {
    auto st = use(sql::person_id_by_key());
    if (!st) return err(st.error());
    (*st)->bind(1, key);
    if (auto r = step_to_row(**st); !r) return err(r.error());
    return (*st)->column_int(0);
}

db::SqlStatus FaceTables::insert_imported_face(std::int64_t media_id, std::optional<std::int64_t> person_id,
                                               const std::array<float, 4>& box, std::span<const std::uint8_t> blob,
                                               bool ignored) {
    return run(sql::insert_imported_face(), [&](db::Statement& st) {
        // An imported face may come without a person, and it has no suggestion parameter, so the
        // box starts at ?3 instead of ?4 and the blob moves to ?7.
        st.bind(1, media_id).bind(2, person_id);
        bind_box(st, 3, box);
        st.bind_blob(7, blob.data(), blob.size()).bind(8, ignored ? 1 : 0);
    });
}

}  // namespace kestil::store::faces
