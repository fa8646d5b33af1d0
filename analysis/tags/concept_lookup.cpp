// Concept labels by locale and concepts by typed text.
#include "analysis/tags/concept_lookup.h"

namespace kestil::tags {

namespace {

// Only A to Z change. Bytes of multi-byte UTF-8 characters are all 0x80 or above and stay as they
// are, so Japanese text compares exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Folding never changes the length, so texts of different byte length cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The whole text has to match, without trimming or partial matches: "DOG" finds a label "dog",
// "do" does not.
bool names_text(const Concept& c, std::string_view text) {
    if (equals_ignoring_ascii_case(c.ja, text) || equals_ignoring_ascii_case(c.en, text)) return true;
    for (const auto& [key, label] : c.labels) {
        if (equals_ignoring_ascii_case(label, text)) return true;
    }
    for (const std::string& alias : c.aliases) {
        if (equals_ignoring_ascii_case(alias, text)) return true;
    }
    return false;
}

}  // namespace

std::string_view concept_label(const Concept& concept_, std::string_view locale) {
    std::string normalized(locale);
    // Label keys are looked up in lower case with hyphens: "pt_BR" becomes "pt-br", and if that
    // has no label, "pt" is tried next.
    for (char& ch : normalized) ch = ch == '_' ? '-' : ascii_lower(ch);
    if (auto it = concept_.labels.find(normalized); it != concept_.labels.end()) return it->second;
    const std::string language = normalized.substr(0, normalized.find('-'));
    if (auto it = concept_.labels.find(language); it != concept_.labels.end()) return it->second;
    // Without a matching label, English locales get the `en` name and all others the `ja` name.
    // The returned view points into the concept, which must outlive it.
    return normalized.starts_with("en") ? std::string_view(concept_.en) : std::string_view(concept_.ja);
}

std::vector<std::string> concepts_matching_text(const ConceptCatalogue& catalogue, std::string_view text) {
    // Several concepts may share a name, so all matches are returned, in catalogue order; no match
    // gives an empty list.
    std::vector<std::string> ids;
    for (const Concept& c : catalogue.concepts) {
        if (names_text(c, text)) ids.push_back(c.id);
    }
    return ids;
}

std::vector<std::string> concepts_matching_text(std::string_view text) {
    return concepts_matching_text(concept_catalogue(), text);
}

}  // namespace kestil::tags
