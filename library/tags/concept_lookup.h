// Reading concepts for people: the label shown in a locale, and the concepts a typed text names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

// The concept's label in `locale` ("en-US", "en_us", "ja", …): the exact `labels` entry, else the
// entry of the language part before the first "-", else `en` for locales beginning with "en" and
// `ja` for every other locale, the empty one included. Borrowed from the concept.
const std::string& concept_label(const Concept& concept_, std::string_view locale);

// The concepts, in catalogue order, whose `ja`, `en`, a label or an alias equals `text`, ASCII letters
// compared without case; nothing is trimmed. Each concept appears at most once.
std::vector<const Concept*> concepts_named(const ConceptCatalogue& catalogue, std::string_view text);
// The ids of those concepts.
std::vector<std::string> concepts_matching_text(const ConceptCatalogue& catalogue, std::string_view text);

}  // namespace kestil::tags
