// The view of the automatic-tag concept catalogue that the browsing queries read:
// ids, labels per locale and aliases. The catalogue itself is owned by the auto-tag
// store; callers hand one in (an empty catalogue simply matches nothing).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestil::query {

struct Concept {
    std::string id;
    std::string ja;
    std::string en;
    // Locale key -> label, ordered by key.
    std::vector<std::pair<std::string, std::string>> labels;
    std::vector<std::string> aliases;
};

class ConceptCatalogue {
public:
    ConceptCatalogue() = default;
    explicit ConceptCatalogue(std::vector<Concept> concepts);

    const std::vector<Concept>& concepts() const { return concepts_; }
    const Concept* find(std::string_view id) const;

    // Ids of the concepts, in catalogue order, one of whose texts (ja, en, labels,
    // aliases), lower-cased, contains `lowered_word` (already lower-cased).
    std::vector<const Concept*> containing(std::string_view lowered_word) const;
    // Ids of the concepts one of whose texts equals `name`, ASCII letters case-blind.
    std::vector<const Concept*> named(std::string_view name) const;

private:
    std::vector<Concept> concepts_;
    // Lower-cased texts per concept, computed once.
    std::vector<std::vector<std::string>> lowered_;
    std::unordered_map<std::string, std::size_t> by_id_;
};

// The label of a concept in a locale: the exact locale key in `labels` (ASCII
// lower-cased, "_" as "-"), then its language part, then `en` for an "en…" key and
// `ja` otherwise.
const std::string& concept_label(const Concept& c, std::string_view locale);

// The catalogue the commands use when no other was installed: empty.
const ConceptCatalogue& empty_concept_catalogue();

}  // namespace kestil::query
