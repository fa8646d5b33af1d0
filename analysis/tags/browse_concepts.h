// The concept catalogue as the browsing queries read it (tag labels, the filter by concept text):
// built once from the one shared catalogue, so both read the same concepts.
#pragma once

#include "library/query/concept_view.h"

namespace kestil::tags {

const query::ConceptCatalogue& browse_concept_catalogue();

}  // namespace kestil::tags
