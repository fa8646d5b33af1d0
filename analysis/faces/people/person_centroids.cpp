// Person centroids: folding one face in, recomputing one person from its eligible faces, and
// rebuilding every person.
#include <algorithm>

#include "analysis/faces/people/face_store.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

namespace sql = store::faces::sql;
using store::faces::embedding_column;
using store::faces::embedding_to_blob;
using store::faces::no_rows_error;

db::SqlStatus FaceStore::fold_face_into(std::int64_t person_id, std::span<const float> embedding,
                                        CentroidChange* change) {
    std::vector<float> centroid;
    {
        auto st = use(sql::centroid_of_person());
        if (!st) return err(st.error());
        (*st)->bind(1, person_id);
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step != db::Step::Row) return err(no_rows_error());
        const std::vector<float> old = embedding_column(**st, 0);
        const auto n = static_cast<float>((*st)->column_int(1));
        centroid.resize(std::min(old.size(), embedding.size()));
        for (std::size_t i = 0; i < centroid.size(); ++i) centroid[i] = old[i] * n + embedding[i];
    }
    normalize_centroid(centroid);
    const auto blob = embedding_to_blob(centroid);
    auto r = run(sql::fold_into_centroid(),
                 [&](db::Statement& st) { st.bind(1, person_id).bind_blob(2, blob.data(), blob.size()); });
    if (!r) return err(r.error());
    if (change) *change = CentroidChange{false, std::move(centroid), blob.size()};
    return {};
}

db::SqlStatus FaceStore::add_face_to_centroid(std::int64_t person_id, std::span<const float> embedding) {
    return fold_face_into(person_id, embedding, nullptr);
}

db::SqlResult<FaceStore::CentroidChange> FaceStore::recompute_centroid(std::int64_t person_id) {
    std::vector<float> sum;
    std::int64_t count = 0;
    {
        auto st = use(sql::eligible_embeddings_of_person());
        if (!st) return err(st.error());
        (*st)->bind(1, person_id);
        for (;;) {
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step == db::Step::Done) break;
            const std::vector<float> row = embedding_column(**st, 0);
            // The first row fixes the dimension; shorter rows add to the leading elements only.
            if (count == 0) sum.assign(row.size(), 0.0f);
            const std::size_t n = std::min(sum.size(), row.size());
            for (std::size_t i = 0; i < n; ++i) sum[i] += row[i];
            ++count;
        }
    }
    auto fresh = run(sql::clear_centroid_stale(), [&](db::Statement& st) { st.bind(1, person_id); });
    if (!fresh) return err(fresh.error());
    if (count == 0) {
        auto r = run(sql::delete_centroid(), [&](db::Statement& st) { st.bind(1, person_id); });
        if (!r) return err(r.error());
        return CentroidChange{true, {}, 0};
    }
    normalize_centroid(sum);
    const auto blob = embedding_to_blob(sum);
    auto r = run(sql::upsert_centroid(), [&](db::Statement& st) {
        st.bind(1, person_id).bind_blob(2, blob.data(), blob.size()).bind(3, count);
    });
    if (!r) return err(r.error());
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
    std::vector<std::int64_t> ids;
    {
        auto st = use(sql::all_person_ids());
        if (!st) return err(st.error());
        for (;;) {
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step == db::Step::Done) break;
            ids.push_back((*st)->column_int(0));
        }
    }
    if (auto r = recompute_all(ids); !r) return r;
    return tx.commit();
}

}  // namespace kestil::people
