// The read-only views of the review dialog: the tag rows of some photos with their labels, and the
// totals of a selection. Both open their own read-only connection and take no lock of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/query/auto_tag_labels.h"

namespace kestil::tags {

// Rows of photos with a current complete scan, in every status, ids in chunks of 400 in the given
// order; by media id, score descending, concept id within a chunk. Concepts the catalogue lacks are
// left out. Labels in `locale` ("ja" when none).
Result<std::vector<query::AutoTagLabel>> query_auto_tag_list(const std::string& library_db,
                                                             const std::vector<std::int64_t>& ids,
                                                             const std::optional<std::string>& locale);

// [{"media_id":…,"concept_id":…,"label":…,"score":…,"status":…},…]; a score that is not finite is null.
std::string write_auto_tag_list(const std::vector<query::AutoTagLabel>& rows);

struct AutoTagCounts {
    std::uint64_t suggested = 0;  // tags of the photos with a current complete scan, by status
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    std::uint64_t completed = 0;  // photos with a current complete scan
    std::uint64_t error = 0;      // photos with a current scan in state error
    bool operator==(const AutoTagCounts&) const = default;
};

// Each distinct id counted once. Tags of concepts the catalogue lacks are counted too.
Result<AutoTagCounts> count_auto_tag_states(const std::string& library_db, const std::vector<std::int64_t>& ids);

std::string write_auto_tag_counts(const AutoTagCounts& counts);

}  // namespace kestil::tags
