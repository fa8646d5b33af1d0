// The persons a new face can be matched with, held in memory between saves of one face run so that
// matching a face does not re-read every centroid and re-test every person's faces.
//
// Invariant: while the set is valid, each entry equals what the candidate query of the store would
// say now (the person has a centroid of `bytes` bytes, is named or not, has an eligible face). The
// face store keeps it so: it loads the set from the database, applies its own writes to it, and
// reloads when the connection has seen a commit from elsewhere or a write it did not make itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestil::people {

struct PersonMatch {
    std::int64_t person_id = 0;
    float score = 0;
};

class PersonCandidates {
public:
    struct Entry {
        std::int64_t id = 0;
        bool named = false;
        bool eligible = false;  // has at least one eligible face
        std::size_t bytes = 0;  // length of the stored centroid blob
        std::vector<float> centroid;
    };

    void clear();
    // Entries must come in ascending id (the load query's order); later upserts keep that order.
    void upsert(Entry entry);
    void erase(std::int64_t id);
    void set_eligible(std::int64_t id, bool eligible);
    const Entry* find(std::int64_t id) const;
    std::size_t size() const { return entries_.size(); }

    // The best candidate for `embedding`: named or unnamed persons with an eligible face and a centroid
    // of exactly 4 x embedding.size() bytes, leaving out `excluded`. Candidates are visited in
    // ascending id; the first is the best until a later one scores strictly higher (so ties keep the
    // lower id, a NaN never wins over a number, and a first NaN stays).
    std::optional<PersonMatch> best(std::span<const float> embedding, bool named,
                                    const std::unordered_set<std::int64_t>& excluded) const;

private:
    std::vector<Entry> entries_;                        // ascending id
    std::unordered_map<std::int64_t, std::size_t> at_;  // id -> index in entries_
    void reindex_from(std::size_t first);
};

}  // namespace kestil::people
