// The in-memory candidate set of the face matcher.
#include "analysis/faces/people/person_candidates.h"

#include <algorithm>

#include "analysis/faces/people/embedding_math.h"

namespace kestil::people {

// Keeps the persons in a vector sorted by id, with a map from id to index so that a lookup need
// not search the vector. An insert or an erase shifts the entries behind it, so both renumber the
// map from that place on. best() walks the vector, gathers the centroids that fit and scores them
// in one call.
void PersonCandidates::clear() {
    entries_.clear();
    at_.clear();
}

void PersonCandidates::reindex_from(std::size_t first) {
    for (std::size_t i = first; i < entries_.size(); ++i) at_[entries_[i].id] = i;
}

void PersonCandidates::upsert(Entry entry) {
    if (auto it = at_.find(entry.id); it != at_.end()) {
        entries_[it->second] = std::move(entry);
        return;
    }
    // With ids 2, 5 and 9, inserting 7 lands at index 2 and moves 9 to index 3, so the map is
    // rewritten from index 2 on.
    auto pos = std::lower_bound(entries_.begin(), entries_.end(), entry.id,
                                [](const Entry& e, std::int64_t id) { return e.id < id; });
    const auto index = static_cast<std::size_t>(pos - entries_.begin());
    entries_.insert(pos, std::move(entry));
    reindex_from(index);
}

void PersonCandidates::erase(std::int64_t id) {
    auto it = at_.find(id);
    if (it == at_.end()) return;
    // The index is copied out first because erasing the map entry invalidates the iterator.
    const std::size_t index = it->second;
    at_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    reindex_from(index);
}

void PersonCandidates::set_eligible(std::int64_t id, bool eligible) {
    if (auto it = at_.find(id); it != at_.end()) entries_[it->second].eligible = eligible;
}

// The pointer refers into entries_, so a later insert, erase or clear() can invalidate it.
const PersonCandidates::Entry* PersonCandidates::find(std::int64_t id) const {
    auto it = at_.find(id);
    return it == at_.end() ? nullptr : &entries_[it->second];
}

std::optional<PersonMatch> PersonCandidates::best(std::span<const float> embedding, bool named,
                                                  const std::unordered_set<std::int64_t>& excluded) const {
    const std::size_t bytes = embedding.size() * 4;
    std::vector<const float*> rows;
    std::vector<std::int64_t> ids;
    for (const auto& e : entries_) {
        if (e.named != named || !e.eligible || e.bytes != bytes) continue;
        // Exclusion applies to unnamed persons only; a named one is scored even if its id is in
        // the set.
        if (!named && excluded.count(e.id)) continue;
        rows.push_back(e.centroid.data());
        ids.push_back(e.id);
    }
    if (rows.empty()) return std::nullopt;
    std::vector<float> scores(rows.size());
    dot_rows(rows, embedding, scores);
    PersonMatch best{ids[0], scores[0]};
    for (std::size_t i = 1; i < scores.size(); ++i) {
        if (scores[i] > best.score) best = PersonMatch{ids[i], scores[i]};
    }
    return best;
}

}  // namespace kestil::people
