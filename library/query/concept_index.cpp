// Concept look-ups for search and labels.
#include "library/query/concept_index.h"

#include "library/query/text_fold.h"
#include "library/tags/concept_lookup.h"

namespace kestil::query {

namespace {

// Finds concepts of a borrowed catalogue by id, by lower-cased fragment or by whole name. The
// constructor walks the catalogue once and records positions in it, which the look-ups turn back
// into pointers, so the catalogue's vector must not change while the index or its results are in
// use. A default index points at one static empty catalogue, so catalogue_ is not null there
// either.
const tags::ConceptCatalogue& empty_catalogue() {
    static const tags::ConceptCatalogue empty;
    return empty;
}

std::vector<std::string_view> texts_of(const tags::Concept& c) {
    std::vector<std::string_view> t{c.ja, c.en};
    for (const auto& [key, label] : c.labels) t.push_back(label);
    for (const auto& a : c.aliases) t.push_back(a);
    return t;
}

}  // namespace

ConceptIndex::ConceptIndex() : catalogue_(&empty_catalogue()) {}

ConceptIndex::ConceptIndex(const tags::ConceptCatalogue& catalogue) : catalogue_(&catalogue) {
    const std::vector<tags::Concept>& concepts = catalogue.concepts;
    lowered_.reserve(concepts.size());
    for (std::size_t i = 0; i < concepts.size(); ++i) {
        std::vector<std::string> low;
        for (auto t : texts_of(concepts[i])) low.push_back(lower_unicode(t));
        lowered_.push_back(std::move(low));
        // emplace keeps the first entry: if positions 0 and 3 share an id, find returns 0, while
        // containing can still return both.
        by_id_.emplace(concepts[i].id, i);
    }
}

const tags::Concept* ConceptIndex::find(std::string_view id) const {
    auto it = by_id_.find(std::string(id));
    return it == by_id_.end() ? nullptr : &catalogue_->concepts[it->second];
}

std::vector<const tags::Concept*> ConceptIndex::containing(std::string_view lowered_word) const {
    std::vector<const tags::Concept*> out;
    for (std::size_t i = 0; i < lowered_.size(); ++i) {
        for (const auto& t : lowered_[i]) {
            // An empty word is found in every text, so it matches every concept.
            if (t.find(lowered_word) != std::string::npos) {
                out.push_back(&catalogue_->concepts[i]);
                break;
            }
        }
    }
    return out;
}

std::vector<const tags::Concept*> ConceptIndex::named(std::string_view name) const {
    return tags::concepts_named(*catalogue_, name);
}

const ConceptIndex& empty_concept_index() {
    static const ConceptIndex empty;
    return empty;
}

}  // namespace kestil::query
