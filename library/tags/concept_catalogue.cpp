// Loading the concept catalogue: strict parse, the version checks, the sort by id, and the id, name and
// parent checks, in that order; the first failing step names the error.
#include "library/tags/concept_catalogue.h"

#include <algorithm>
#include <unordered_set>

#include "common/white_space.h"
#include "library/tags/catalogue_parse.h"

namespace kestil::tags {

namespace {

// Whether `text` holds a character other than Unicode white space.
bool has_visible_character(std::string_view text) { return !trim_white_space(text).empty(); }

Status check_ids_and_names(const std::vector<Concept>& concepts) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(concepts.size());
    for (const Concept& c : concepts) {
        if (c.id.empty() || !seen.insert(c.id).second) return err("auto-tag catalogue ID is empty or duplicated");
        if (!has_visible_character(c.en) || !has_visible_character(c.ja)) {
            return err("auto-tag catalogue label is missing");
        }
    }
    for (const Concept& c : concepts) {
        if (c.parent && !seen.contains(*c.parent)) return err("auto-tag catalogue parent ID is missing");
    }
    return {};
}

}  // namespace

const Concept* ConceptCatalogue::find(std::string_view id) const {
    for (const Concept& c : concepts) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

std::size_t ConceptCatalogue::automatic_count() const {
    return static_cast<std::size_t>(
        std::count_if(concepts.begin(), concepts.end(), [](const Concept& c) { return c.automatic; }));
}

Result<ConceptCatalogue> load_concept_catalogue(std::string_view document) {
    auto parsed = detail::parse_catalogue_document(document);
    if (!parsed.ok()) return err("auto-tag catalogue JSON is invalid: " + parsed.error());
    ConceptCatalogue catalogue = std::move(parsed).value();
    if (catalogue.schema_version != kCatalogueSchemaVersion) return err("unsupported auto-tag catalogue schema");
    if (catalogue.vocab_rev != kVocabularyRevision) return err("auto-tag catalogue revision mismatch");
    // std::string compares as unsigned bytes, so a prefix sorts before its extensions.
    std::stable_sort(catalogue.concepts.begin(), catalogue.concepts.end(),
                     [](const Concept& a, const Concept& b) { return a.id < b.id; });
    if (auto checked = check_ids_and_names(catalogue.concepts); !checked.ok()) return err(checked.error());
    return catalogue;
}

}  // namespace kestil::tags
