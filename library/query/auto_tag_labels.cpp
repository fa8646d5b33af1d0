// The auto-tag label query, ids bound in chunks.
#include "library/query/auto_tag_labels.h"

#include <algorithm>

#include "library/in_list.h"
#include "library/tags/concept_lookup.h"

namespace kestil::query {

QueryResult<std::vector<AutoTagLabel>> auto_tag_labels_for_ids(db::Connection& conn,
                                                               const std::vector<std::int64_t>& ids,
                                                               std::string_view locale,
                                                               const ConceptIndex& concepts) {
    std::vector<AutoTagLabel> out;
    // Each chunk appends to the same out. An error in a later chunk ends the walk, and the labels
    // gathered so far are dropped with it.
    auto walked = db::for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> QueryStatus {
        // Prepared anew for each chunk because the number of placeholders is part of the SQL and
        // the last chunk may be shorter. The scan must match the file's present size and time;
        // where mtime_ns is NULL, mtime is scaled by 1000000000 for the comparison, so 5 becomes
        // 5000000000.
        auto st = conn.prepare(
            "SELECT a.media_id,a.concept_id,a.score,a.status FROM auto_tag a JOIN auto_tag_scan s ON "
            "s.media_id=a.media_id AND s.state='complete' JOIN media m ON m.id=a.media_id AND s.size=m.size AND "
            "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) JOIN folder f ON f.id=m.folder_id WHERE "
            "a.media_id IN (" +
            db::numbered_placeholders(chunk.size()) + ") AND f.managed=1 ORDER BY a.media_id,a.score DESC,a.concept_id");
        if (!st) return err(QueryError::of(st.error()));
        db::bind_ids(*st, chunk);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            const auto parsed = store::auto_tags::review_status_by_name(st->column_text(3));
            // A status or concept that is not recognised skips its row and does not fail the
            // query.
            if (!parsed) continue;
            std::string concept_id = st->column_text(1);
            const tags::Concept* c = concepts.find(concept_id);
            if (!c) continue;
            // The lookup is finished before concept_id is moved, and the label is made from c, so
            // nothing reads the moved string.
            out.push_back({st->column_int(0), std::move(concept_id), concept_label(*c, locale),
                           static_cast<float>(st->column_double(2)), *parsed});
        }
        return {};
    });
    if (!walked) return err(std::move(walked).error());
    return out;
}

}  // namespace kestil::query
