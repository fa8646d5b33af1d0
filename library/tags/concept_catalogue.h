// The concept catalogue: the fixed vocabulary of automatic tags, as the loader reads and checks it.
// The built-in one is loaded once by the auto-tag analysis and shared read-only by every thread; the
// browsing queries read the same record through their index.
//
// Invariants of a loaded catalogue: `concepts` is sorted by id in byte order; ids are non-empty and
// unique; `ja` and `en` hold more than white space; every `parent` names a concept of the catalogue.
// Nothing more is promised: a parent chain may loop, so walkers guard against that themselves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::tags {

// The only values the loader accepts.
inline constexpr std::uint32_t kCatalogueSchemaVersion = 1;
inline constexpr std::int64_t kVocabularyRevision = 6;

struct Concept {
    std::string id;
    bool automatic = true;  // only automatic concepts get a label prompt and an embedding
    std::optional<std::string> automatic_reason;
    std::string category;
    std::optional<std::string> parent;
    std::optional<std::string> exclusive_group;
    std::string ja;
    std::string en;
    std::map<std::string, std::string> labels;  // locale key → display label
    std::string description;
    std::vector<std::string> aliases;  // document order
};

struct ConceptCatalogue {
    std::uint32_t schema_version = kCatalogueSchemaVersion;
    std::int64_t vocab_rev = kVocabularyRevision;
    std::vector<Concept> concepts;  // ascending byte order of ids

    // Linear scan by exact id; callers with many look-ups build their own map.
    const Concept* find(std::string_view id) const;
    std::size_t automatic_count() const;
};

// Parses and checks a catalogue document. Errors are the fixed texts of the load steps, the first
// failing step's alone (a JSON error carries the reader's description after ": ").
Result<ConceptCatalogue> load_concept_catalogue(std::string_view document);

}  // namespace kestil::tags
