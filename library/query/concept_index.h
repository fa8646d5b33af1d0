// The index the browsing queries read the automatic-tag concept catalogue through: each concept's
// texts lower-cased once, and a map by id. The catalogue itself is owned elsewhere and must outlive
// the index; callers hand one in (an empty index simply matches nothing).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/tags/concept_catalogue.h"

namespace kestil::query {

class ConceptIndex {
public:
    ConceptIndex();
    explicit ConceptIndex(const tags::ConceptCatalogue& catalogue);
    // The index borrows the catalogue, so a temporary one would leave it dangling.
    explicit ConceptIndex(const tags::ConceptCatalogue&&) = delete;

    const std::vector<tags::Concept>& concepts() const { return catalogue_->concepts; }
    const tags::Concept* find(std::string_view id) const;

    // The concepts, in catalogue order, one of whose texts (ja, en, labels, aliases),
    // lower-cased, contains `lowered_word` (already lower-cased).
    std::vector<const tags::Concept*> containing(std::string_view lowered_word) const;
    // The concepts one of whose texts equals `name`, ASCII letters case-blind.
    std::vector<const tags::Concept*> named(std::string_view name) const;

private:
    const tags::ConceptCatalogue* catalogue_;
    // Lower-cased texts per concept, computed once.
    std::vector<std::vector<std::string>> lowered_;
    std::unordered_map<std::string, std::size_t> by_id_;
};

// The index the commands use when no other was installed: over an empty catalogue.
const ConceptIndex& empty_concept_index();

}  // namespace kestil::query
