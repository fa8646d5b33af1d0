// Clustering on save: one analysed photo's faces replace its earlier ones, each joining the most
// similar unnamed person or founding a new one, within one transaction.
#include <cmath>
#include <unordered_set>

#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/person_key.h"
#include "library/store/faces/embedding_blob.h"
#include "library/store/store_errors.h"

namespace kestil::people {

using store::faces::embedding_to_blob;

namespace {

bool box_is_finite(const DetectedFace& f) {
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.w) && std::isfinite(f.h);
}

db::SqlResult<std::string> person_key_or_error() {
    auto key = new_person_key();
    if (!key) return err(store::operation_error("could not make a person key: " + key.error()));
    return std::move(key).value();
}

}  // namespace

db::SqlStatus FaceStore::save_face_scan(const FaceMediaFile& media, std::span<const DetectedFace> faces,
                                        const GroupingSettings& settings) {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    std::vector<std::int64_t> grouped;
    if (auto r = save_faces(media, faces, settings, grouped); !r) {
        forget_candidates();
        return r;
    }
    if (auto c = tx.commit(); !c) {
        forget_candidates();
        return c;
    }
    note_own_writes_done();
    return {};
}

// The steps of save_face_scan inside its transaction. Every write is mirrored into the candidate
// set, so matching the photo's later faces sees the earlier ones' effects.
db::SqlStatus FaceStore::save_faces(const FaceMediaFile& media, std::span<const DetectedFace> faces,
                                    const GroupingSettings& settings, std::vector<std::int64_t>& grouped) {
    const std::int64_t media_id = media.media_id;
    // The persons of the photo's old faces, read before anything is deleted.
    auto owners = tables_.persons_of_media(media_id);
    if (!owners) return err(owners.error());
    if (auto r = ensure_candidates(); !r) return r;

    if (auto r = tables_.delete_faces_of_media(media_id); !r) return r;
    // New faces are compared with centroids that no longer hold the faces they replace.
    bool reload = false;
    for (auto id : *owners) {
        auto change = recompute_centroid(id);
        if (!change) return err(change.error());
        if (change->removed) {
            candidates_.erase(id);
        } else if (const auto* known = candidates_.find(id)) {
            candidates_.upsert({id, known->named, true, change->bytes, std::move(change->centroid)});
        } else {
            reload = true;  // a person that had no centroid got one: its row decides the rest
        }
    }
    if (auto r = tables_.delete_face_scan(media_id); !r) return r;
    if (auto r = tables_.delete_face_scan_error(media_id); !r) return r;
    if (reload)
        forget_candidates();
    else
        note_own_writes_done();
    if (auto r = ensure_candidates(); !r) return r;

    // Two faces of one photo never share an unnamed person: a person that got a face of this photo
    // is no longer an unnamed candidate for it.
    std::unordered_set<std::int64_t> in_this_photo;
    for (const auto& face : faces) {
        if (face.embedding.empty() || !all_finite(face.embedding) || !box_is_finite(face)) continue;
        const std::span<const float> embedding(face.embedding);
        const auto blob = embedding_to_blob(embedding);

        std::int64_t person_id = 0;
        const auto unnamed = candidates_.best(embedding, false, in_this_photo);
        if (unnamed && unnamed->score >= settings.group_threshold) {
            person_id = unnamed->person_id;
            CentroidChange change;
            if (auto r = fold_face_into(person_id, embedding, &change); !r) return r;
            const auto* known = candidates_.find(person_id);
            candidates_.upsert({person_id, known->named, known->eligible, change.bytes, std::move(change.centroid)});
        } else {
            auto key = person_key_or_error();
            if (!key) return err(key.error());
            auto id = tables_.insert_person(*key, std::nullopt);
            if (!id) return err(id.error());
            person_id = *id;
            // The founding face is the centroid as it is, not normalised again.
            if (auto r = tables_.insert_first_centroid(person_id, blob); !r) return r;
            // Not eligible until the photo's scan row exists.
            candidates_.upsert({person_id, false, false, blob.size(), face.embedding});
        }
        in_this_photo.insert(person_id);
        grouped.push_back(person_id);

        std::optional<std::int64_t> suggested;
        if (settings.suggestion_threshold) {
            const auto named = candidates_.best(embedding, true, in_this_photo);
            if (named && named->score >= *settings.suggestion_threshold) suggested = named->person_id;
        }
        auto r = tables_.insert_detected_face(media_id, person_id, suggested, {face.x, face.y, face.w, face.h}, blob);
        if (!r) return r;
    }

    auto scan = tables_.insert_face_scan(media_id, media.size, media.mtime_ns, static_cast<std::int64_t>(faces.size()));
    if (!scan) return scan;

    // With the scan row written, the new faces count when the photo does.
    auto eligible = tables_.media_faces_eligible(media_id);
    if (!eligible) return err(eligible.error());
    if (*eligible) {
        for (auto id : grouped) candidates_.set_eligible(id, true);
    }
    return {};
}

db::SqlResult<std::optional<PersonMatch>> FaceStore::best_person_match(std::span<const float> embedding,
                                                                       std::int64_t media_id, bool named) {
    if (auto r = ensure_candidates(); !r) return err(r.error());
    std::unordered_set<std::int64_t> excluded;
    if (!named) {
        auto owners = tables_.persons_of_media(media_id);
        if (!owners) return err(owners.error());
        excluded.insert(owners->begin(), owners->end());
    }
    return candidates_.best(embedding, named, excluded);
}

}  // namespace kestil::people
