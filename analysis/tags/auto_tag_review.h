// The user's review of proposed concept tags: one tag of one photo set to a status, or every open
// suggestion of many photos accepted or rejected; and the write routine of both review commands,
// which changes the statuses in one transaction and then rewrites the photos' sidecar entries.
//
// Only reviewable tags change: those of photos with a current complete scan (file identity equal
// to the media row's, managed folder; duplicates included). A review never inserts or deletes rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "userdata/sidecar/records.h"

namespace kestil::tags {

using sidecar::ReviewStatus;

// Inside the caller's transaction. False without a statement for a concept the catalogue lacks;
// true when exactly one row changed (also when it already had the status).
db::DbResult<bool> set_one_auto_tag_status(db::Connection& conn, std::int64_t media_id, std::string_view concept_id,
                                           ReviewStatus status);

// Inside the caller's transaction: every reviewable suggested tag of these photos becomes accepted
// (or rejected); ids go in chunks of 400, one statement each. Returns the rows changed.
db::DbResult<std::uint64_t> bulk_review_auto_tags(db::Connection& conn, std::span<const std::int64_t> media_ids,
                                                  bool accept);

struct AutoTagReviewResult {
    std::uint64_t changed = 0;
    std::vector<std::string> warnings;  // one message per folder whose sidecar could not be written
    bool operator==(const AutoTagReviewResult&) const = default;
};

// {"changed":N,"warnings":[...]}
std::string write_auto_tag_review_outcome(const AutoTagReviewResult& result);

struct SingleTagReview {
    std::string concept_id;
    ReviewStatus status = ReviewStatus::Suggested;
};

// The review commands' routine: under auto_tag_update_lock() and, for the transaction alone, the
// library writer lock, the statuses change (bulk without `single`, else the one tag of each id);
// when anything changed, the sidecar entries of all `ids` are rewritten and each folder that
// failed becomes a warning. Errors are message texts in the process locale or the database
// error's text; a failed transaction leaves nothing behind.
Result<AutoTagReviewResult> write_auto_tag_statuses(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                                    const std::optional<SingleTagReview>& single, bool accept);

}  // namespace kestil::tags
