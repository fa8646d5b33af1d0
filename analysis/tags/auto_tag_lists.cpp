// Tag lists and counts for the review dialog.
#include "analysis/tags/auto_tag_lists.h"

#include <unordered_set>

#include "analysis/tags/browse_concepts.h"
#include "common/json_writer.h"
#include "library/db.h"
#include "library/store/auto_tags/auto_tag_results.h"
#include "library/store/auto_tags/review_status.h"

namespace kestil::tags {

// Serves the review dialog in two steps: a query function opens its own connection and gathers
// rows or totals, and a write function turns them into JSON without touching the database. A
// failed open or query comes back as its error text. The list and the counts are separate reads,
// so they can differ when the library changes in between.
Result<std::vector<query::AutoTagLabel>> query_auto_tag_list(const std::string& library_db,
                                                             const std::vector<std::int64_t>& ids,
                                                             const std::optional<std::string>& locale) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto rows = query::auto_tag_labels_for_ids(*conn, ids, locale.value_or("ja"), browse_concept_index());
    if (!rows) return err(rows.error().text);
    return std::move(rows).value();
}

// Keeps the order of the rows; no rows give an empty array.
std::string write_auto_tag_list(const std::vector<query::AutoTagLabel>& rows) {
    JsonWriter w;
    w.begin_array();
    for (const auto& r : rows) {
        w.begin_object()
            .field("media_id", r.media_id)
            .field("concept_id", r.concept_id)
            .field("label", r.label)
            .field("score", r.score)
            .field("status", store::auto_tags::review_status_name(r.status))
            .end_object();
    }
    w.end_array();
    return w.take();
}

Result<AutoTagCounts> count_auto_tag_states(const std::string& library_db, const std::vector<std::int64_t>& ids) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> distinct;
    // insert() reports true only for an id not seen before, so 7, 3, 7 becomes 7, 3 in the order
    // of first appearance.
    for (auto id : ids)
        if (seen.insert(id).second) distinct.push_back(id);

    AutoTagCounts counts;
    // The callbacks add instead of assigning, so several calls for one state sum up. A state other
    // than "complete" counts as an error, and a status other than "accepted" or "rejected" counts
    // as suggested.
    auto counted = store::auto_tags::count_states(
        *conn, distinct,
        [&](std::string_view state, std::uint64_t n) { (state == "complete" ? counts.completed : counts.error) += n; },
        [&](std::string_view status, std::uint64_t n) {
            (status == "accepted" ? counts.accepted : status == "rejected" ? counts.rejected : counts.suggested) += n;
        });
    if (!counted) return err(counted.error().message);
    return counts;
}

std::string write_auto_tag_counts(const AutoTagCounts& c) {
    JsonWriter w;
    w.begin_object()
        .field("suggested", c.suggested)
        .field("accepted", c.accepted)
        .field("rejected", c.rejected)
        .field("completed", c.completed)
        .field("error", c.error)
        .end_object();
    return w.take();
}

}  // namespace kestil::tags
