// The grid and folder listing query and the visibility rule.
#include "library/query/grid_listing.h"

#include <unordered_map>

#include "library/query/column_read.h"
#include "library/query/filter_sql.h"

namespace kestil::query {

const char* const kVisibilityRule =
    "f.managed = 1 AND (m.duplicate_of IS NULL OR m.star != 0 OR m.rotate != 0 OR m.edit IS NOT NULL OR "
    "EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete' AND "
    "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) WHERE a.media_id=m.id AND "
    "a.status='accepted') OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id) OR "
    "EXISTS (SELECT 1 FROM edit_history h WHERE h.media_id = m.id) OR (?1 > 0 AND m.id = ?1))";

std::string grid_order_clause(MediaSort sort, bool reverse) {
    const char* asc = reverse ? "DESC" : "ASC";
    const char* desc = reverse ? "ASC" : "DESC";
    switch (sort) {
        case MediaSort::TakenAt: return std::string("ORDER BY f.sort_key, f.id, m.taken_at ") + asc + ", m.id ASC";
        case MediaSort::Added: return std::string("ORDER BY m.id ") + desc;
        case MediaSort::Filename: return std::string("ORDER BY m.filename COLLATE NOCASE ") + asc + ", m.id ASC";
        case MediaSort::Size: return std::string("ORDER BY m.size ") + asc + ", m.id ASC";
        case MediaSort::Rating:
            return std::string("ORDER BY COALESCE(NULLIF(m.rating, 0), m.star) ") + desc + ", m.id ASC";
    }
    return {};
}

QueryResult<GridQuery> grid_query(const ListingFilter& filter, const ConceptCatalogue& concepts) {
    GridQuery q;
    q.params.add(filter.include_media_id.value_or(-1));
    q.sql =
        "SELECT m.id, m.folder_id, m.width, m.height, IFNULL(m.color, 0x808080), m.kind, m.star, m.rating, "
        "m.rotate, m.edit FROM media m JOIN folder f ON f.id = m.folder_id WHERE ";
    q.sql += kVisibilityRule;
    if (auto s = build_filter_sql(q.sql, q.params, filter, true, concepts); !s) return err(std::move(s).error());
    q.sql += ' ';
    q.sql += grid_order_clause(filter.media_sort, filter.reverse_sort);
    return q;
}

namespace {

constexpr std::int64_t kU32Max = 4294967295LL;

QueryResult<GridRow> read_grid_row(const db::Statement& st) {
    GridRow r;
    r.id = st.column_int(0);
    r.folder_id = st.column_int(1);
    auto w = read_int(st, 2, 0, kU32Max);
    if (!w) return err(std::move(w).error());
    auto h = read_int(st, 3, 0, kU32Max);
    if (!h) return err(std::move(h).error());
    auto color = read_int(st, 4, 0, kU32Max);
    if (!color) return err(std::move(color).error());
    auto kind = read_int(st, 5, 0, 255);
    if (!kind) return err(std::move(kind).error());
    auto rotate = read_int(st, 8, 0, 65535);
    if (!rotate) return err(std::move(rotate).error());
    r.width = static_cast<std::uint32_t>(*w);
    r.height = static_cast<std::uint32_t>(*h);
    r.color = static_cast<std::uint32_t>(*color);
    r.kind = static_cast<std::uint8_t>(*kind);
    r.star = st.column_int(6) > 0;
    const std::int64_t rating = st.column_int(7);
    r.rating = static_cast<std::uint8_t>(rating < 0 ? 0 : rating > 5 ? 5 : rating);
    r.rotate = static_cast<std::uint16_t>(*rotate);
    r.edit = st.column_opt_text(9);
    return r;
}

struct FolderInfo {
    std::string name;
    std::optional<std::int64_t> taken_at;
};

QueryResult<std::unordered_map<std::int64_t, FolderInfo>> read_folder_map(db::Connection& conn) {
    auto st = conn.prepare(
        "SELECT f.id, f.name, MIN(m.taken_at) FROM folder f JOIN media m ON m.folder_id = f.id "
        "WHERE f.managed = 1 GROUP BY f.id");
    if (!st) return err(QueryError::of(st.error()));
    std::unordered_map<std::int64_t, FolderInfo> map;
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        auto taken = read_opt_int(*st, 2, INT64_MIN, INT64_MAX);
        if (!taken) return err(std::move(taken).error());
        map.emplace(st->column_int(0), FolderInfo{st->column_text(1), *taken});
    }
    return map;
}

}  // namespace

QueryResult<GridListing> list_grid(db::Connection& conn, const ListingFilter& filter,
                                   const ConceptCatalogue& concepts) {
    auto q = grid_query(filter, concepts);
    if (!q) return err(std::move(q).error());
    auto st = conn.prepare(q->sql);
    if (!st) return err(QueryError::of(st.error()));
    q->params.bind_all(*st);

    GridListing out;
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        auto row = read_grid_row(*st);
        if (!row) return err(std::move(row).error());
        out.rows.push_back(std::move(row).value());
    }

    auto folders = read_folder_map(conn);
    if (!folders) return err(std::move(folders).error());
    std::unordered_map<std::int64_t, std::size_t> group_of;
    for (const auto& r : out.rows) {
        auto [it, inserted] = group_of.try_emplace(r.folder_id, out.groups.size());
        if (!inserted) {
            ++out.groups[it->second].count;
            continue;
        }
        FolderGroupRow g;
        g.id = r.folder_id;
        g.count = 1;
        if (auto f = folders->find(r.folder_id); f != folders->end()) {
            g.name = f->second.name;
            g.taken_at = f->second.taken_at;
        }
        out.groups.push_back(std::move(g));
    }
    return out;
}

}  // namespace kestil::query
