// Faces to and from the sidecar records. A sidecar is outside input: the import refuses, face by
// face, what the library must not hold, and the rest of the folder still imports.
#include <cmath>
#include <unordered_set>

#include "analysis/faces/people/face_store.h"
#include "common/white_space.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

namespace sql = store::faces::sql;
using store::faces::embedding_to_blob;
using store::faces::no_rows_error;

namespace {

// Faces the analysis itself would not keep: left out, as a face run leaves them out.
bool holds_a_face(const sidecar::FaceRecord& face) {
    return !face.embedding.empty() && all_finite(face.embedding) && all_finite(face.bbox);
}

// Why the library cannot hold a record it would otherwise keep; none when it can.
std::optional<std::string> refusal(const sidecar::FaceRecord& face) {
    if (face.embedding.size() > kMaxImportedEmbedding)
        return "a face embedding of " + std::to_string(face.embedding.size()) + " numbers (at most " +
               std::to_string(kMaxImportedEmbedding) + ")";
    if (face.name && person_name_too_long(*face.name)) return person_name_too_long_error().message;
    return std::nullopt;
}

// A blank name names nobody: the stored name stays.
std::optional<std::string_view> imported_name(const sidecar::FaceRecord& face) {
    if (!face.name || trim_white_space(*face.name).empty()) return std::nullopt;
    return std::string_view(*face.name);
}

}  // namespace

db::SqlResult<std::vector<sidecar::FaceRecord>> FaceStore::faces_for_sidecar(std::int64_t media_id) {
    auto st = use(sql::faces_for_sidecar());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    std::vector<sidecar::FaceRecord> out;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        auto row = store::faces::read_stored_face(**st);
        if (!row) return err(row.error());
        out.push_back(sidecar::FaceRecord{std::move(row->person_key), std::move(row->name), row->box,
                                          std::move(row->embedding), row->ignored});
    }
}

db::SqlResult<std::optional<std::string>> FaceStore::import_faces_from_sidecar(
    std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns, std::span<const sidecar::FaceRecord> faces) {
    // Refused before anything changes: taking the other records and marking the photo as analysed
    // would lose this one for good, while the photo left pending gets its faces from the next run.
    for (const auto& face : faces) {
        if (!holds_a_face(face)) continue;
        if (auto why = refusal(face)) return std::optional<std::string>(std::move(*why));
    }
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return err(b.error());
    // The persons of the faces about to be replaced lose them, so their centroids are redone too.
    auto owners = persons_of_media(media_id);
    if (!owners) return err(owners.error());
    for (const auto* text : {&sql::delete_faces_of_media(), &sql::delete_face_scan(), &sql::delete_face_scan_error()}) {
        if (auto r = run(*text, [&](db::Statement& st) { st.bind(1, media_id); }); !r) return err(r.error());
    }

    std::vector<std::int64_t> touched;
    std::unordered_set<std::int64_t> seen;
    for (const auto& face : faces) {
        if (!holds_a_face(face)) continue;
        std::optional<std::int64_t> person_id;
        if (face.person_key) {
            const std::string_view key(*face.person_key);
            auto r = run(sql::upsert_person_by_key(),
                         [&](db::Statement& st) { st.bind(1, key).bind(2, imported_name(face)); });
            if (!r) return err(r.error());
            auto st = use(sql::person_id_by_key());
            if (!st) return err(st.error());
            (*st)->bind(1, key);
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step != db::Step::Row) return err(no_rows_error());
            person_id = (*st)->column_int(0);
            if (seen.insert(*person_id).second) touched.push_back(*person_id);
        }
        const auto blob = embedding_to_blob(face.embedding);
        auto r = run(sql::insert_imported_face(), [&](db::Statement& st) {
            st.bind(1, media_id).bind(2, person_id);
            for (int i = 0; i < 4; ++i) st.bind(3 + i, static_cast<double>(face.bbox[static_cast<std::size_t>(i)]));
            st.bind_blob(7, blob.data(), blob.size()).bind(8, face.ignored ? 1 : 0);
        });
        if (!r) return err(r.error());
    }

    auto scan = run(sql::insert_face_scan(), [&](db::Statement& st) {
        st.bind(1, media_id).bind(2, size).bind(3, mtime_ns);
        st.bind(4, static_cast<std::int64_t>(faces.size())).bind(5, kFaceModelRev);
    });
    if (!scan) return err(scan.error());
    for (auto id : *owners)
        if (seen.insert(id).second) touched.push_back(id);
    if (auto r = recompute_all(touched); !r) return err(r.error());
    if (auto c = tx.commit(); !c) return err(c.error());
    return std::optional<std::string>();
}

}  // namespace kestil::people
