// Tag lists and counts for the review dialog.
#include "analysis/tags/auto_tag_lists.h"

#include <unordered_set>

#include "analysis/tags/browse_concepts.h"
#include "common/json_writer.h"
#include "library/db.h"
#include "library/in_list.h"
#include "library/store/auto_tags/auto_tag_rows.h"
#include "library/store/auto_tags/auto_tag_sql.h"

namespace kestil::tags {

namespace sql = store::auto_tags::sql;
namespace ata = store::auto_tags;

namespace {

// Runs one grouped count over a chunk and hands each (word, count) row to `add`.
template <class Add>
db::SqlStatus grouped_counts(db::Connection& conn, const std::string& text, std::span<const std::int64_t> ids,
                             Add add) {
    auto st = conn.prepare(text);
    if (!st) return err(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i) st->bind(static_cast<int>(i + 1), ids[i]);
    for (;;) {
        auto row = ata::step_row(*st);
        if (!row) return err(row.error());
        if (!*row) return {};
        auto word = ata::text_column(*st, 0);
        if (!word) return err(word.error());
        auto count = ata::int_column(*st, 1);
        if (!count) return err(count.error());
        add(*word, static_cast<std::uint64_t>(*count));
    }
}

}  // namespace

Result<std::vector<query::AutoTagLabel>> query_auto_tag_list(const std::string& library_db,
                                                             const std::vector<std::int64_t>& ids,
                                                             const std::optional<std::string>& locale) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto rows = query::auto_tag_labels_for_ids(*conn, ids, locale.value_or("ja"), browse_concept_catalogue());
    if (!rows) return err(rows.error().text);
    return std::move(rows).value();
}

std::string write_auto_tag_list(const std::vector<query::AutoTagLabel>& rows) {
    JsonWriter w;
    w.begin_array();
    for (const auto& r : rows) {
        w.begin_object()
            .field("media_id", r.media_id)
            .field("concept_id", r.concept_id)
            .field("label", r.label)
            .field("score", r.score)
            .field("status", query::auto_tag_status_name(r.status))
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
    for (auto id : ids)
        if (seen.insert(id).second) distinct.push_back(id);

    AutoTagCounts counts;
    for (std::size_t start = 0; start < distinct.size(); start += db::kMaxBoundIds) {
        const std::span<const std::int64_t> chunk(distinct.data() + start,
                                                  std::min(db::kMaxBoundIds, distinct.size() - start));
        auto scans = grouped_counts(*conn, sql::count_scans(chunk.size()), chunk, [&](std::string_view state, std::uint64_t n) {
            (state == "complete" ? counts.completed : counts.error) += n;
        });
        if (!scans) return err(scans.error().message);
        auto tags = grouped_counts(*conn, sql::count_tags(chunk.size()), chunk, [&](std::string_view status, std::uint64_t n) {
            (status == "accepted" ? counts.accepted : status == "rejected" ? counts.rejected : counts.suggested) += n;
        });
        if (!tags) return err(tags.error().message);
    }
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
