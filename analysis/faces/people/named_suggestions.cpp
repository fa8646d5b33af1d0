// Suggestions of named persons for a page of faces. The reference vector of a named person is the
// mean direction of its eligible faces. Its stored centroid is that vector as long as nothing
// changed the person's faces since the store last recomputed it: the store's own writes recompute
// at once, and every other change marks the person stale (the library schema's triggers). So a page
// costs one read of the named centroids, the faces of the stale persons only, and one embedding
// read per face that needs a suggestion.
#include <algorithm>
#include <cmath>

#include "analysis/faces/people/face_store.h"

namespace kestil::people {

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

// The live mean of a person's eligible faces (the rows as EmbeddingSum takes them): the sum divided
// by the count, normalised. Empty when no row is kept.
db::SqlResult<std::vector<float>> FaceStore::live_mean_of_person(std::int64_t person_id) {
    EmbeddingSum faces;
    auto summed = tables_.each_eligible_embedding(person_id, [&](const std::vector<float>& row) { faces.add(row); });
    if (!summed) return err(summed.error());
    if (faces.count == 0) return std::vector<float>();
    for (float& x : faces.sum) x /= static_cast<float>(faces.count);
    normalize_centroid(faces.sum);
    return std::move(faces.sum);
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
        auto rows = tables_.named_centroids();
        if (!rows) return err(rows.error());
        for (auto& row : *rows) {
            NamedCentroid c{row.id, std::move(row.name), {}};
            if (row.stale) {
                stale.push_back(named.size());
            } else {
                c.centroid = std::move(row.centroid);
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
        auto eligible = tables_.eligible_face_embedding(row.id);
        if (!eligible) return err(eligible.error());
        if (!*eligible) continue;  // no longer eligible: no suggestion
        const std::vector<float>& face = **eligible;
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
