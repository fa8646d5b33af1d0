// Loading the concept catalogue: strict parse, the version checks, the sort by id, and the id, name and
// parent checks, in that order; the first failing step names the error.
#include "analysis/tags/concept_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "analysis/concept_catalogue_text.h"
#include "analysis/tags/catalogue_parse.h"
#include "common/diagnostic_line.h"
#include "common/fnv1a.h"

namespace kestil::tags {

namespace {

// Unicode White_Space, the ideographic space U+3000 among them.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whether `text` holds a character other than white space. The JSON reader has already refused
// invalid UTF-8, so the decoding below only needs the lead byte's length.
bool has_visible_character(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        len = std::min(len, text.size() - i);
        char32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_unicode_space(c)) return true;
        i += len;
    }
    return false;
}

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

}  // namespace kestil::tags
