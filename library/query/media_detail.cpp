// The media detail query.
#include "library/query/media_detail.h"

#include "library/column_read.h"

namespace kestil::query {

// Loads one item's details in two steps: a joined row from media and folder, then its tags by a
// second statement on the same connection. A database error at either step ends the call, so a
// partly filled result is never returned. The duplicate rule of the grid is not applied here, so a
// duplicate hidden there can still be looked up by id.
QueryResult<std::optional<MediaDetail>> query_media_detail(db::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(
        "SELECT m.filename, m.folder_id, f.name, m.width, m.height, m.taken_at, m.camera, m.size, m.edit, "
        "m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1 AND f.managed = 1");
    if (!st) return err(QueryError::of(st.error()));
    st->bind(1, id);
    auto s = st->step();
    if (!s) return err(QueryError::of(s.error()));
    // An unknown id and an item in an unmanaged folder look the same here: success with an empty
    // optional, not an error.
    if (*s == db::Step::Done) return std::optional<MediaDetail>();

    MediaDetail d;
    d.filename = st->column_text(0);
    d.folder_id = st->column_int(1);
    d.folder = st->column_text(2);
    // The bounds are the range of uint32, which the casts below rely on.
    auto w = db::read_int(*st, 3, 0, 4294967295LL);
    if (!w) return err(QueryError::of(w.error()));
    auto h = db::read_int(*st, 4, 0, 4294967295LL);
    if (!h) return err(QueryError::of(h.error()));
    auto taken = db::read_opt_int(*st, 5, INT64_MIN, INT64_MAX);
    if (!taken) return err(QueryError::of(taken.error()));
    auto size = db::read_int(*st, 7, INT64_MIN, INT64_MAX);
    if (!size) return err(QueryError::of(size.error()));
    auto duration = db::read_opt_int(*st, 9, INT64_MIN, INT64_MAX);
    if (!duration) return err(QueryError::of(duration.error()));
    d.width = static_cast<std::uint32_t>(*w);
    d.height = static_cast<std::uint32_t>(*h);
    d.taken_at = *taken;
    d.camera = st->column_opt_text(6);
    d.size = *size;
    d.edit = st->column_opt_text(8);
    d.duration_ms = *duration;

    auto tags = conn.prepare("SELECT name FROM tag WHERE media_id = ?1 ORDER BY name");
    if (!tags) return err(QueryError::of(tags.error()));
    tags->bind(1, id);
    // An item without tags reaches Done on the first step and keeps an empty list.
    for (;;) {
        auto t = tags->step();
        if (!t) return err(QueryError::of(t.error()));
        if (*t == db::Step::Done) break;
        d.tags.push_back(tags->column_text(0));
    }
    return std::optional<MediaDetail>(std::move(d));
}

}  // namespace kestil::query
