// Person centroids: folding one face in, recomputing one person from its eligible faces, and
// rebuilding every person.
#include <algorithm>

#include "analysis/faces/people/face_store.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

using store::faces::embedding_to_blob;

db::SqlStatus FaceStore::fold_face_into(std::int64_t person_id, std::span<const float> embedding,
                                        CentroidChange* change) {
    std::vector<float> centroid;
    {
        auto stored = tables_.centroid_of_person(person_id);
        if (!stored) return err(stored.error());
        const std::vector<float>& old = stored->embedding;
        const auto n = static_cast<float>(stored->sample_count);
        centroid.resize(std::min(old.size(), embedding.size()));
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
    std::vector<float> sum;
    std::int64_t count = 0;
    auto summed = tables_.each_eligible_embedding(person_id, [&](const std::vector<float>& row) {
        // The first row fixes the dimension; shorter rows add to the leading elements only.
        if (count == 0) sum.assign(row.size(), 0.0f);
        const std::size_t n = std::min(sum.size(), row.size());
        for (std::size_t i = 0; i < n; ++i) sum[i] += row[i];
        ++count;
    });
    if (!summed) return err(summed.error());
    if (auto r = tables_.clear_centroid_stale(person_id); !r) return err(r.error());
    if (count == 0) {
        if (auto r = tables_.delete_centroid(person_id); !r) return err(r.error());
        return CentroidChange{true, {}, 0};
    }
    normalize_centroid(sum);
    const auto blob = embedding_to_blob(sum);
    if (auto r = tables_.upsert_centroid(person_id, blob, count); !r) return err(r.error());
    return CentroidChange{false, std::move(sum), blob.size()};
}

db::SqlStatus FaceStore::recompute_person_centroid(std::int64_t person_id) {
    auto r = recompute_centroid(person_id);
    if (!r) return err(r.error());
    return {};
}

db::SqlStatus FaceStore::rebuild_person_centroids() {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto ids = tables_.all_person_ids();
    if (!ids) return err(ids.error());
    if (auto r = recompute_all(*ids); !r) return r;
    return tx.commit();
}

}  // namespace kestil::people
