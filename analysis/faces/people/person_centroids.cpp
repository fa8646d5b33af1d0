// Person centroids: folding one face in, recomputing one person from its eligible faces, and
// rebuilding every person.
#include <algorithm>

#include "analysis/faces/people/face_store.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

using store::faces::embedding_to_blob;

// Keeps a person's stored centroid in step with its faces in two ways. Folding works from the
// stored vector and its sample count alone, without reading the person's other faces; recomputing
// sums every eligible face afresh and also clears the stale mark. A CentroidChange tells the
// caller whether the centroid was removed, the resulting vector and its length in bytes.
db::SqlStatus FaceStore::fold_face_into(std::int64_t person_id, std::span<const float> embedding,
                                        CentroidChange* change) {
    std::vector<float> centroid;
    {
        auto stored = tables_.centroid_of_person(person_id);
        if (!stored) return err(stored.error());
        const std::vector<float>& old = stored->embedding;
        // A face of another length has no place in this centroid (EmbeddingSum): it stays as it is.
        if (old.size() != embedding.size()) {
            if (change) *change = CentroidChange{false, old, old.size() * sizeof(float)};
            return {};
        }
        const auto n = static_cast<float>(stored->sample_count);
        centroid.resize(old.size());
        // The old mean is weighted by the number of faces behind it. For example, old (1, 0) with
        // n = 3 and a new face (0, 1) gives (3, 1), which normalises to about (0.95, 0.32).
        for (std::size_t i = 0; i < centroid.size(); ++i) centroid[i] = old[i] * n + embedding[i];
    }
    normalize_centroid(centroid);
    const auto blob = embedding_to_blob(centroid);
    if (auto r = tables_.fold_into_centroid(person_id, blob); !r) return err(r.error());
    if (change) *change = CentroidChange{false, std::move(centroid), blob.size()};
    return {};
}

db::SqlStatus FaceStore::add_face_to_centroid(std::int64_t person_id, std::span<const float> embedding) {
    return fold_face_into(person_id, embedding, nullptr);
}

db::SqlResult<FaceStore::CentroidChange> FaceStore::recompute_centroid(std::int64_t person_id) {
    EmbeddingSum faces;
    auto summed = tables_.each_eligible_embedding(person_id, [&](const std::vector<float>& row) { faces.add(row); });
    if (!summed) return err(summed.error());
    // The mark is cleared only after the faces have been read, so a failed read leaves the person
    // stale.
    if (auto r = tables_.clear_centroid_stale(person_id); !r) return err(r.error());
    // A person without an eligible face gets no centroid row at all, rather than an empty or zero
    // vector.
    if (faces.count == 0) {
        if (auto r = tables_.delete_centroid(person_id); !r) return err(r.error());
        return CentroidChange{true, {}, 0};
    }
    // The sum is not divided by the count, because normalising gives the same direction either
    // way. The count is stored beside it as the weight for later folds.
    normalize_centroid(faces.sum);
    const auto blob = embedding_to_blob(faces.sum);
    if (auto r = tables_.upsert_centroid(person_id, blob, static_cast<std::int64_t>(faces.count)); !r)
        return err(r.error());
    return CentroidChange{false, std::move(faces.sum), blob.size()};
}

db::SqlStatus FaceStore::recompute_person_centroid(std::int64_t person_id) {
    auto r = recompute_centroid(person_id);
    if (!r) return err(r.error());
    return {};
}

// Reading the ids and recomputing the persons share one transaction, and the commit is reached
// only when every step has succeeded.
db::SqlStatus FaceStore::rebuild_person_centroids() {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto ids = tables_.all_person_ids();
    if (!ids) return err(ids.error());
    if (auto r = recompute_all(*ids); !r) return r;
    return tx.commit();
}

}  // namespace kestil::people
