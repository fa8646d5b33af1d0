// Loading the built-in concept catalogue once.
#include "analysis/tags/builtin_catalogue.h"

#include <cstdlib>

#include "analysis/concept_catalogue_text.h"
#include "common/diagnostic_line.h"
#include "common/fnv1a.h"
#include "library/tags/concept_lookup.h"

namespace kestil::tags {

const ConceptCatalogue& concept_catalogue() {
    // A function-local static: the first caller loads, concurrent callers wait for it.
    static const ConceptCatalogue catalogue = [] {
        auto loaded = load_concept_catalogue(concept_catalogue_text());
        if (!loaded.ok()) {
            // The text is part of the executable, so this is a broken build, not bad input.
            diagnostic_line("fatal: " + loaded.error());
            std::abort();
        }
        return std::move(loaded).value();
    }();
    return catalogue;
}

std::string_view concept_catalogue_text() { return embedded::kConceptCatalogueText; }

std::string vocabulary_hash(std::string_view catalogue_text) { return fnv1a64_hex(catalogue_text); }

std::vector<std::string> concepts_matching_text(std::string_view text) {
    return concepts_matching_text(concept_catalogue(), text);
}

}  // namespace kestil::tags
