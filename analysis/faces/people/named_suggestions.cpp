// Suggestions of named persons for a page of faces. The reference vector of a named person is its
// stored centroid (the normalised sum of its eligible faces, kept current by every write of the
// store), so a page costs one read of the named centroids and one embedding read per face that
// needs a suggestion, however many faces the named persons have.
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

db::SqlStatus FaceStore::suggest_named_persons(std::vector<FaceListRow>& rows, std::optional<float> threshold) {
    for (auto& row : rows) {
        row.suggested_person_id.reset();
        row.suggested_person_name.reset();
    }
    if (!threshold || !std::isfinite(*threshold)) return {};
    if (std::none_of(rows.begin(), rows.end(), needs_suggestion)) return {};

    std::vector<NamedCentroid> named;  // ascending id
    {
        auto st = use(sql::named_centroids());
        if (!st) return err(st.error());
        for (;;) {
            auto step = (*st)->step();
            if (!step) return err(step.error());
            if (*step == db::Step::Done) break;
            NamedCentroid c{(*st)->column_int(0), (*st)->column_text(1), embedding_column(**st, 2)};
            if (c.centroid.empty() || !all_finite(c.centroid)) continue;
            named.push_back(std::move(c));
        }
    }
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
