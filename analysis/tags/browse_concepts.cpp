// Copying the shared catalogue's concepts into the browsing view, once.
#include "analysis/tags/browse_concepts.h"

#include "analysis/tags/concept_catalogue.h"

namespace kestil::tags {

const query::ConceptCatalogue& browse_concept_catalogue() {
    static const query::ConceptCatalogue view = [] {
        std::vector<query::Concept> concepts;
        concepts.reserve(concept_catalogue().concepts.size());
        for (const Concept& c : concept_catalogue().concepts) {
            concepts.push_back(query::Concept{c.id, c.ja, c.en, {c.labels.begin(), c.labels.end()}, c.aliases});
        }
        return query::ConceptCatalogue(std::move(concepts));
    }();
    return view;
}

}  // namespace kestil::tags
