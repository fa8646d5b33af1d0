// Writers of the duplicate review replies.
#include "app/duplicates/duplicate_replies.h"

#include "app/events/payloads.h"

namespace kestil::app {

// Flattens the nested counters into one object. The order of the chained calls is the order of the
// keys, and "groups" here is a count, not the array that the other replies carry under that key.
void write_duplicate_review_status(JsonWriter& out, const duplicates::DuplicateReviewStatus& status) {
    out.begin_object()
        .field("state", status.state)
        .field("checked", status.counters.checked)
        .field("total", status.counters.total)
        .field("groups", status.counters.group_count)
        .field("skipped", status.counters.skipped)
        .field("error", status.error)
        .end_object();
}

// Wraps the writer above for callers that want the finished text; take() ends the use of this
// local writer.
std::string duplicate_review_status_json(const duplicates::DuplicateReviewStatus& status) {
    JsonWriter out;
    write_duplicate_review_status(out, status);
    return out.take();
}

// Writes a bare array with no key, so it can stand alone or follow a key. No groups gives [].
void write_duplicate_groups(JsonWriter& out, const std::vector<duplicates::DuplicateGroup>& groups) {
    out.begin_array();
    for (const auto& group : groups) {
        // Leaves both the group object and its items array open; they are closed together after
        // the inner loop.
        out.begin_object().field("keep_id", group.keep_id).key("items").begin_array();
        for (const auto& item : group.items) {
            // The kind goes out as a number, not a word, so renumbering its values would change
            // what the page reads.
            out.begin_object()
                .field("id", item.id)
                .field("filename", item.filename)
                .field("folder", item.folder)
                .field("path", item.path)
                .field("kind", static_cast<std::int64_t>(item.kind))
                .field("size", item.size)
                .field("has_annotations", item.has_annotations)
                .end_object();
        }
        out.end_array().end_object();
    }
    out.end_array();
}

std::string duplicate_groups_json(const std::vector<duplicates::DuplicateGroup>& groups) {
    JsonWriter out;
    write_duplicate_groups(out, groups);
    return out.take();
}

namespace {

// Writes a key with its array, so the caller must have an object open. An empty list still gives
// "completed":[].
void write_completed(JsonWriter& out, const std::vector<std::int64_t>& ids) {
    out.key("completed").begin_array();
    for (auto id : ids) out.integer(id);
    out.end_array();
}

}  // namespace

// For ids 4 and 7 done, no failures and no groups left, the result is
// {"completed":[4,7],"failed":[],"groups":[]}.
std::string duplicate_action_reply_json(const duplicates::DuplicateActionReply& reply) {
    JsonWriter out;
    out.begin_object();
    write_completed(out, reply.completed);
    write_failed_items(out, reply.failed);
    // The key is written here because write_duplicate_groups adds none, unlike the two writers
    // above it.
    out.key("groups");
    write_duplicate_groups(out, reply.groups);
    out.end_object();
    return out.take();
}

// Same opening as the action reply but without "groups", so the page gets no refreshed list from
// it.
std::string removal_reply_json(const duplicates::RemovalOutcome& outcome) {
    JsonWriter out;
    out.begin_object();
    write_completed(out, outcome.completed);
    write_failed_items(out, outcome.failed);
    out.end_object();
    return out.take();
}

}  // namespace kestil::app
