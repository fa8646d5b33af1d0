// The built-in concept catalogue: the text built into the executable, parsed and checked once on first
// use and then shared read-only by every thread until exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

// The built-in catalogue, loaded on the first call. A built-in text that does not load is a broken
// build: the message goes to standard error and the process aborts.
const ConceptCatalogue& concept_catalogue();

// The exact built-in bytes, and their vocabulary hash (FNV-1a 64, 16 lower-case hex digits) by which
// the auto-tag scan names the vocabulary to its worker.
std::string_view concept_catalogue_text();
std::string vocabulary_hash(std::string_view catalogue_text);

// Ids of the built-in concepts a typed text names (see concepts_matching_text).
std::vector<std::string> concepts_matching_text(std::string_view text);

}  // namespace kestil::tags
