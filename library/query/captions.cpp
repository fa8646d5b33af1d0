// The caption query.
#include "library/query/captions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/white_space.h"
#include "library/column_read.h"
#include "library/in_list.h"
#include "library/query/auto_tag_labels.h"
#include "library/query/text_fold.h"

namespace kestil::query {

namespace {

std::optional<std::uint32_t> caption_size(const db::Statement& st, int col) {
    // A value of another type, NULL included, means that the size is unknown, not that the query
    // fails, so the type is looked at directly and not through the checked reads.
    if (db::column_type(st, col) != db::ColumnType::Integer) return std::nullopt;
    const std::int64_t v = st.column_int(col);
    // The upper bound is the largest 32-bit unsigned value, which keeps the cast below exact;
    // 4294967296 would otherwise wrap to 0.
    if (v < 1 || v > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::string tag_key(std::string_view name) { return lower_unicode(trim_white_space(name)); }

// rows and keys run in parallel: row_of maps a media id to an index that is used in both, so keys
// must already be as long as rows.
QueryStatus add_user_tags(db::Connection& conn, const std::vector<std::int64_t>& ids,
                          std::unordered_map<std::int64_t, std::size_t>& row_of, std::vector<CaptionRow>& rows,
                          std::vector<std::unordered_set<std::string>>& keys) {
    return db::for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> QueryStatus {
        auto st = conn.prepare(
            "SELECT t.media_id,t.name FROM tag t JOIN media m ON m.id=t.media_id JOIN folder f ON "
            "f.id=m.folder_id WHERE t.media_id IN (" +
            db::numbered_placeholders(chunk.size()) + ") AND f.managed=1 ORDER BY t.media_id,t.name COLLATE BINARY");
        if (!st) return err(QueryError::of(st.error()));
        db::bind_ids(*st, chunk);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            auto it = row_of.find(st->column_int(0));
            if (it == row_of.end()) continue;
            std::string name = st->column_text(1);
            // The key only decides whether a tag is a repeat; the name is shown as stored. Among
            // names with the same key the first in binary order stays. The key is computed before
            // the name is moved.
            if (keys[it->second].insert(tag_key(name)).second) rows[it->second].tags.push_back(std::move(name));
        }
        return {};
    });
}

}  // namespace

QueryResult<std::vector<CaptionRow>> thumbnail_label_rows(db::Connection& conn, const std::vector<std::int64_t>& ids,
                                                         bool include_tags, std::string_view locale,
                                                         const ConceptIndex& concepts) {
    // The limit counts the ids as passed, before repeats are dropped.
    if (ids.size() > kMaxCaptionIds) {
        return err(QueryError::limit("at most " + std::to_string(kMaxCaptionIds) + " ids per request"));
    }
    auto st = conn.prepare(
        "SELECT m.filename, m.width, m.height FROM media m JOIN folder f ON f.id = m.folder_id "
        "WHERE m.id = ?1 AND f.managed = 1");
    if (!st) return err(QueryError::of(st.error()));

    std::vector<CaptionRow> rows;
    std::unordered_set<std::int64_t> seen;
    std::unordered_map<std::int64_t, std::size_t> row_of;
    std::vector<std::int64_t> found;
    for (std::int64_t id : ids) {
        // A repeated id keeps its first place, so the rows follow the order of the request with
        // one row for each id.
        if (!seen.insert(id).second) continue;
        // One statement serves all the ids, and SQLite refuses to bind to a statement that has
        // been stepped and not reset.
        st->reset();
        st->bind(1, id);
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        // An id that is absent or lies in an unmanaged folder gives no row, so the result can be
        // shorter than the request.
        if (*s == db::Step::Done) continue;
        CaptionRow r;
        r.id = id;
        r.filename = st->column_text(0);
        r.width = caption_size(*st, 1);
        r.height = caption_size(*st, 2);
        // The index is taken before the push below, when rows.size() is still the position the new
        // row will get.
        row_of.emplace(id, rows.size());
        found.push_back(id);
        rows.push_back(std::move(r));
    }
    if (!include_tags || rows.empty()) return rows;

    // Sized only now that rows is complete, one set of tag keys per row.
    std::vector<std::unordered_set<std::string>> keys(rows.size());
    // User tags go in first: they stand ahead of the automatic labels, and an automatic label with
    // the same key as a user tag is dropped.
    if (auto s = add_user_tags(conn, found, row_of, rows, keys); !s) return err(std::move(s).error());
    // Any locale other than exactly "en" gets the "ja" labels.
    auto autos = auto_tag_labels_for_ids(conn, found, locale == "en" ? "en" : "ja", concepts);
    if (!autos) return err(std::move(autos).error());
    for (auto& a : *autos) {
        // The label query returns each recognised status, so tags that are not accepted are
        // filtered out here.
        if (a.status != store::auto_tags::ReviewStatus::Accepted) continue;
        auto it = row_of.find(a.media_id);
        if (it == row_of.end()) continue;
        if (keys[it->second].insert(tag_key(a.label)).second) rows[it->second].tags.push_back(std::move(a.label));
    }
    return rows;
}

}  // namespace kestil::query
