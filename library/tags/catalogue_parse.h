// Strict reading of a catalogue document into its record, before any of the catalogue's own checks.
#pragma once

#include <string>
#include <string_view>

#include "library/tags/concept_catalogue.h"
#include "common/result.h"

namespace kestil::tags::detail {

// The record in document order. Errors: strict JSON only (nothing but white space after the
// document), a read field twice in one object, a missing required key, a wrong JSON type, a number
// outside its field's range. Unknown keys and the informational sections are skipped. The error is
// the reader's description alone; the loader puts its own prefix in front.
Result<ConceptCatalogue> parse_catalogue_document(std::string_view document);

}  // namespace kestil::tags::detail
