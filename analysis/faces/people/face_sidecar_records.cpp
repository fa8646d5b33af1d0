// Faces to and from the sidecar records. A sidecar is outside input: the import refuses, face by
// face, what the library must not hold, and the rest of the folder still imports.
#include <cmath>
#include <unordered_set>

#include "analysis/faces/people/face_store.h"
#include "common/white_space.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

using store::faces::embedding_to_blob;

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

// The person a record names, found or made by its key; none for a record without one.
db::SqlResult<std::optional<std::int64_t>> person_of_record(store::faces::FaceTables& tables,
                                                             const sidecar::FaceRecord& face) {
    if (!face.person_key) return std::optional<std::int64_t>();
    const std::string_view key(*face.person_key);
    if (auto r = tables.upsert_person_by_key(key, imported_name(face)); !r) return err(r.error());
    auto id = tables.person_id_by_key(key);
    if (!id) return err(id.error());
    return std::optional<std::int64_t>(*id);
}

// A record that describes a face the photo holds (the same box and embedding: what the same
// analysis of the same file found) keeps that face and its id, so that the crops, listings and
// choices tied to it survive the sidecar being read again; only its person and ignored mark follow
// the record. Any other record is a new face.
db::SqlStatus place_record(store::faces::FaceTables& tables, std::int64_t media_id, const sidecar::FaceRecord& face,
                           std::optional<std::int64_t> person_id, std::span<const store::faces::PhotoFace> held,
                           std::vector<bool>& kept) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto& h = held[i];
        if (kept[i] || h.box != face.bbox || h.embedding != face.embedding) continue;
        kept[i] = true;
        if (h.person_id != person_id)
            if (auto r = tables.set_face_person(h.id, person_id); !r) return r;
        if (h.ignored != face.ignored)
            if (auto r = tables.set_face_ignored(h.id, face.ignored); !r) return r;
        return {};
    }
    return tables.insert_imported_face(media_id, person_id, face.bbox, embedding_to_blob(face.embedding),
                                       face.ignored);
}

}  // namespace

db::SqlResult<std::vector<sidecar::FaceRecord>> FaceStore::faces_for_sidecar(std::int64_t media_id) {
    auto rows = tables_.faces_for_sidecar(media_id);
    if (!rows) return err(rows.error());
    std::vector<sidecar::FaceRecord> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        out.push_back(sidecar::FaceRecord{std::move(row.person_key), std::move(row.name), row.box,
                                          std::move(row.embedding), row.ignored});
    }
    return out;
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
    auto owners = tables_.persons_of_media(media_id);
    if (!owners) return err(owners.error());
    auto held = tables_.faces_of_media(media_id);
    if (!held) return err(held.error());
    if (auto r = tables_.delete_face_scan(media_id); !r) return err(r.error());
    if (auto r = tables_.delete_face_scan_error(media_id); !r) return err(r.error());

    std::vector<std::int64_t> touched;
    std::unordered_set<std::int64_t> seen;
    std::vector<bool> kept(held->size(), false);
    for (const auto& face : faces) {
        if (!holds_a_face(face)) continue;
        auto person_id = person_of_record(tables_, face);
        if (!person_id) return err(person_id.error());
        if (*person_id && seen.insert(**person_id).second) touched.push_back(**person_id);
        if (auto r = place_record(tables_, media_id, face, *person_id, *held, kept); !r) return err(r.error());
    }
    for (std::size_t i = 0; i < held->size(); ++i)
        if (!kept[i])
            if (auto r = tables_.delete_face((*held)[i].id); !r) return err(r.error());

    auto scan = tables_.insert_face_scan(media_id, size, mtime_ns, static_cast<std::int64_t>(faces.size()));
    if (!scan) return err(scan.error());
    for (auto id : *owners)
        if (seen.insert(id).second) touched.push_back(id);
    if (auto r = recompute_all(touched); !r) return err(r.error());
    if (auto c = tx.commit(); !c) return err(c.error());
    return std::optional<std::string>();
}

}  // namespace kestil::people
