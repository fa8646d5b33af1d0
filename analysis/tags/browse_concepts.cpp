// Indexing the shared catalogue for browsing, once.
#include "analysis/tags/browse_concepts.h"

#include "analysis/tags/builtin_catalogue.h"

namespace kestil::tags {

const query::ConceptIndex& browse_concept_index() {
    static const query::ConceptIndex index(concept_catalogue());
    return index;
}

}  // namespace kestil::tags
