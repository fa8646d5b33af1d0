// The JSON replies of the duplicate review: the status object and the groups array. The file
// identity an item carries is never written.
#pragma once

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "indexer/duplicates/duplicates_entry.h"

namespace kestil::app {

// {"state","checked","total","groups","skipped","error"} in this order.
void write_duplicate_review_status(JsonWriter& out, const duplicates::DuplicateReviewStatus& status);
std::string duplicate_review_status_json(const duplicates::DuplicateReviewStatus& status);

// [{"keep_id","items":[{"id","filename","folder","path","kind","size","has_annotations"}]}]
void write_duplicate_groups(JsonWriter& out, const std::vector<duplicates::DuplicateGroup>& groups);
std::string duplicate_groups_json(const std::vector<duplicates::DuplicateGroup>& groups);

// {"completed":[ids],"failed":[{"id","message","alreadyTrashed"}],"groups":[...]}
std::string duplicate_action_reply_json(const duplicates::DuplicateActionReply& reply);
// {"completed":[ids],"failed":[{"id","message","alreadyTrashed"}]}
std::string removal_reply_json(const duplicates::RemovalOutcome& outcome);

}  // namespace kestil::app
