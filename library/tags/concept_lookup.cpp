// Concept labels by locale and concepts by typed text.
#include "library/tags/concept_lookup.h"

#include "common/ascii.h"

namespace kestil::tags {

namespace {

bool names_text(const Concept& c, std::string_view text) {
    if (iequals_ascii(c.ja, text) || iequals_ascii(c.en, text)) return true;
    for (const auto& [key, label] : c.labels) {
        if (iequals_ascii(label, text)) return true;
    }
    for (const std::string& alias : c.aliases) {
        if (iequals_ascii(alias, text)) return true;
    }
    return false;
}

}  // namespace

const std::string& concept_label(const Concept& concept_, std::string_view locale) {
    std::string normalized(locale);
    // "EN_us" becomes "en-us". The look-ups below are exact, so a `labels` key is found only if it
    // is itself in lower case with hyphens.
    for (char& ch : normalized) ch = ch == '_' ? '-' : ascii_lower(ch);
    if (auto it = concept_.labels.find(normalized); it != concept_.labels.end()) return it->second;
    // Without a hyphen, find gives npos and substr returns the whole text, so the second look-up
    // just repeats the first.
    const std::string language = normalized.substr(0, normalized.find('-'));
    if (auto it = concept_.labels.find(language); it != concept_.labels.end()) return it->second;
    // This is a plain prefix test, so "eng" also gets the English name.
    return normalized.starts_with("en") ? concept_.en : concept_.ja;
}

std::vector<const Concept*> concepts_named(const ConceptCatalogue& catalogue, std::string_view text) {
    std::vector<const Concept*> named;
    for (const Concept& c : catalogue.concepts) {
        // The pointers lead into the catalogue's vector, so they hold only while the catalogue
        // lives and its concepts are not changed.
        if (names_text(c, text)) named.push_back(&c);
    }
    return named;
}

std::vector<std::string> concepts_matching_text(const ConceptCatalogue& catalogue, std::string_view text) {
    std::vector<std::string> ids;
    for (const Concept* c : concepts_named(catalogue, text)) ids.push_back(c->id);
    return ids;
}

}  // namespace kestil::tags
