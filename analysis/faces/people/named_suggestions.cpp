// Suggestions of named persons for a page of faces. The reference vector of a named person is the
// mean direction of its eligible faces. Its stored centroid is that vector as long as nothing
// changed the person's faces since the store last recomputed it: the store's own writes recompute
// at once, and every other change marks the person stale (the library schema's triggers). So a page
// costs one read of the named centroids, the faces of the stale persons only, and one embedding
// read per face that needs a suggestion.
#include <algorithm>
#include <cmath>

#include "analysis/faces/people/face_store.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

namespace sql = store::faces::sql;
using store::faces::embedding_column;

namespace {

struct NamedCentroid {
    std::int64_t id = 0;
    std::string name;
    std::vector<float> centroid;
};

bool needs_suggestion(const FaceListRow& row) {
    return !row.ignored && !row.person_name;
}

}  // namespace

// The live mean of a person's eligible faces: rows that are empty or not finite are passed over,
// the first row kept fixes the dimension and rows of another are passed over; the sum divided by
// the count, normalised. Empty when no row is kept.
db::SqlResult<std::vector<float>> FaceStore::live_mean_of_person(std::int64_t person_id) {
    auto st = use(sql::eligible_embeddings_of_person());
    if (!st) return err(st.error());
    (*st)->bind(1, person_id);
    std::vector<float> sum;
    std::size_t count = 0;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        const std::vector<float> row = embedding_column(**st, 0);
        if (row.empty() || !all_finite(row)) continue;
        if (count == 0) sum.assign(row.size(), 0.0f);
        if (row.size() != sum.size()) continue;
        for (std::size_t i = 0; i < row.size(); ++i) sum[i] += row[i];
        ++count;
    }
    if (count == 0) return std::vector<float>();
    for (float& x : sum) x /= static_cast<float>(count);
    normalize_centroid(sum);
    return sum;
}

db::SqlStatus FaceStore::suggest_named_persons(std::vector<FaceListRow>& rows, std::optional<float> threshold) {
    for (auto& row : rows) {
        row.suggested_person_id.reset();
        row.suggested_person_name.reset();
    }
    if (!threshold || !std::isfinite(*threshold)) return {};
    if (std::none_of(rows.begin(), rows.end(), needs_suggestion)) return {};

    std::vector<NamedCentroid> named;  // ascending id
    std::vector<std::size_t> stale;    // the entries whose centroid is the live mean
    {
        auto st = use(sql::named_centroids());
        if (!st) return err(st.error());
        for (;;) {
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step == db::Step::Done) break;
            NamedCentroid c{(*st)->column_int(0), (*st)->column_text(1), {}};
            if ((*st)->column_int(3) != 0) {
                stale.push_back(named.size());
            } else {
                c.centroid = embedding_column(**st, 2);
                if (c.centroid.empty() || !all_finite(c.centroid)) continue;
            }
            named.push_back(std::move(c));
        }
    }
    for (auto i : stale) {
        auto mean = live_mean_of_person(named[i].id);
        if (!mean) return err(mean.error());
        named[i].centroid = std::move(mean).value();
    }
    std::erase_if(named, [](const NamedCentroid& c) { return c.centroid.empty(); });
    if (named.empty()) return {};

    std::vector<const float*> centroids;
    std::vector<const NamedCentroid*> owners;
    std::vector<float> scores;
    for (auto& row : rows) {
        if (!needs_suggestion(row)) continue;
        std::vector<float> face;
        {
            auto st = use(sql::eligible_face_embedding());
            if (!st) return err(st.error());
            (*st)->bind(1, row.id);
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step != db::Step::Row) continue;  // no longer eligible: no suggestion
            face = embedding_column(**st, 0);
        }
        if (face.empty()) continue;
        centroids.clear();
        owners.clear();
        for (const auto& c : named) {
            if (c.centroid.size() != face.size()) continue;
            centroids.push_back(c.centroid.data());
            owners.push_back(&c);
        }
        scores.resize(centroids.size());
        dot_rows(centroids, face, scores);
        // Visited in ascending id, so keeping the first of equal scores keeps the lower id.
        const NamedCentroid* best = nullptr;
        float best_score = 0;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const float s = scores[i];
            if (!std::isfinite(s) || !(s >= *threshold)) continue;
            if (!best || s > best_score) {
                best = owners[i];
                best_score = s;
            }
        }
        if (best) {
            row.suggested_person_id = best->id;
            row.suggested_person_name = best->name;
        }
    }
    return {};
}

}  // namespace kestil::people
