// Concept records for tests that build small catalogues by hand.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "library/tags/concept_catalogue.h"

namespace kestil::testing {

// Builds one concept by moving its by-value arguments into place; the category is fixed to
// "thing", labels and aliases stay empty unless passed, and any other member keeps what its type
// gives it.
inline tags::Concept make_concept(std::string id, std::string ja, std::string en,
                                  std::map<std::string, std::string> labels = {},
                                  std::vector<std::string> aliases = {}) {
    tags::Concept c;
    c.id = std::move(id);
    c.category = "thing";
    c.ja = std::move(ja);
    c.en = std::move(en);
    c.labels = std::move(labels);
    c.aliases = std::move(aliases);
    return c;
}

}  // namespace kestil::testing
