// The automatic tags of a set of items with their concepts' labels in a locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/query_error.h"
#include "library/sqlite.h"
#include "library/store/auto_tags/review_status.h"

namespace kestil::query {


struct AutoTagLabel {
    std::int64_t media_id = 0;
    std::string concept_id;
    std::string label;
    float score = 0;
    store::auto_tags::ReviewStatus status = store::auto_tags::ReviewStatus::Suggested;
};

// Tags of a complete auto-tag scan made for the file's current size and modification
// time, in managed folders; by media id, score descending, concept id. Tags whose
// concept the catalogue lacks, or whose status is unknown, are left out.
QueryResult<std::vector<AutoTagLabel>> auto_tag_labels_for_ids(db::Connection& conn,
                                                               const std::vector<std::int64_t>& ids,
                                                               std::string_view locale,
                                                               const ConceptIndex& concepts);

}  // namespace kestil::query
