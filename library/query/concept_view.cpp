// Concept look-ups for search and labels.
#include "library/query/concept_view.h"

#include "common/ascii.h"
#include "library/query/text_fold.h"

namespace kestil::query {

namespace {
// Holds a catalogue of concepts and answers look-ups by id, by lower-cased fragment and by whole
// name, and picks the label to show for a locale. Construction fills the lower-cased texts and the
// id map in step with concepts_, so position i means the same concept in all three. Results point
// into the catalogue and last no longer than it does.
std::vector<std::string_view> texts_of(const Concept& c) {
    std::vector<std::string_view> t{c.ja, c.en};
    for (const auto& [key, label] : c.labels) t.push_back(label);
    for (const auto& a : c.aliases) t.push_back(a);
    return t;
}
}  // namespace

ConceptCatalogue::ConceptCatalogue(std::vector<Concept> concepts) : concepts_(std::move(concepts)) {
    lowered_.reserve(concepts_.size());
    // Reads the member, since the parameter has been moved from.
    for (std::size_t i = 0; i < concepts_.size(); ++i) {
        std::vector<std::string> low;
        for (auto t : texts_of(concepts_[i])) low.push_back(lower_unicode(t));
        lowered_.push_back(std::move(low));
        by_id_.emplace(concepts_[i].id, i);
    }
}

const Concept* ConceptCatalogue::find(std::string_view id) const {
    auto it = by_id_.find(std::string(id));
    return it == by_id_.end() ? nullptr : &concepts_[it->second];
}

std::vector<const Concept*> ConceptCatalogue::containing(std::string_view lowered_word) const {
    std::vector<const Concept*> out;
    for (std::size_t i = 0; i < concepts_.size(); ++i) {
        for (const auto& t : lowered_[i]) {
            if (t.find(lowered_word) != std::string::npos) {
                out.push_back(&concepts_[i]);
                break;
            }
        }
    }
    return out;
}

std::vector<const Concept*> ConceptCatalogue::named(std::string_view name) const {
    std::vector<const Concept*> out;
    for (const auto& c : concepts_) {
        for (auto t : texts_of(c)) {
            // Compares the original texts, not lowered_, so only ASCII case is ignored here.
            if (iequals_ascii(t, name)) {
                out.push_back(&c);
                break;
            }
        }
    }
    return out;
}

const std::string& concept_label(const Concept& c, std::string_view locale) {
    std::string key;
    for (char ch : locale) {
        // "en_US" becomes "en-us". Label keys are compared byte for byte, so one stored in another
        // form is not found.
        key.push_back(ch == '_' ? '-' : ascii_lower(ch));
    }
    auto lookup = [&](std::string_view k) -> const std::string* {
        for (const auto& [lk, label] : c.labels)
            if (lk == k) return &label;
        return nullptr;
    };
    if (auto p = lookup(key)) return *p;
    // "zh-hant-tw" falls back straight to "zh", without trying "zh-hant". With no hyphen, find
    // gives npos and the whole key is looked up again, with the same result.
    if (auto p = lookup(std::string_view(key).substr(0, key.find('-')))) return *p;
    if (key.size() >= 2 && key.compare(0, 2, "en") == 0) return c.en;
    return c.ja;
}

const ConceptCatalogue& empty_concept_catalogue() {
    static const ConceptCatalogue empty;
    return empty;
}

}  // namespace kestil::query
