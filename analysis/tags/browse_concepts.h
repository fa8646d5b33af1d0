// The concept catalogue as the browsing queries read it (tag labels, the filter by concept text): an
// index over the one shared catalogue, so both read the same concepts.
#pragma once

#include "library/query/concept_index.h"

namespace kestil::tags {

const query::ConceptIndex& browse_concept_index();

}  // namespace kestil::tags
