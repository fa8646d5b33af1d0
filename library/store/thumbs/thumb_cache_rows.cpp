// Statements on tables thumb and sprite shared by several callers.
#include "library/store/thumbs/thumb_cache_rows.h"

#include "library/in_list.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::thumbs {

db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_thumb_blob(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::kThumbDataOfMedia);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(step.error());
    // No row gives an empty optional, while a row with an empty blob gives a present one holding
    // an empty vector.
    if (*step == db::Step::Done) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_sprite_blob(db::Connection& conn,
                                                                         std::int64_t media_id) {
    auto st = conn.prepare("SELECT data FROM sprite WHERE media_id = ?1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

db::SqlStatus insert_sprite(db::Connection& conn, std::int64_t media_id, const std::vector<std::uint8_t>& jpeg,
                            std::optional<std::int64_t> sample_duration_ms) {
    auto st = conn.prepare(sql::kPutSprite);
    if (!st) return err(std::move(st).error());
    // The binds must match the parameter order of kPutSprite, which
    // CacheWriteStatements::put_sprite also uses; a change to that text has to reach both places.
    st->bind(1, media_id).bind_blob(2, jpeg.data(), jpeg.size()).bind(3, sample_duration_ms);
    return st->run();
}

db::SqlStatus for_each_current_thumbnail(db::Connection& conn, const std::vector<std::int64_t>& ids,
                                         std::int64_t min_rev, const std::function<void(std::int64_t)>& found) {
    // Lives outside the walk so that the full chunks can share it. The number of placeholders is
    // fixed in the text, so a shorter chunk needs a statement of its own. With 900 ids at 400 a
    // statement, the first chunk prepares `full`, the second reuses it and the third prepares
    // `last` for 100.
    db::Statement full;
    return db::for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        db::Statement last;
        db::Statement* st = chunk.size() == db::kMaxBoundIds ? &full : &last;
        // `last` is new for each chunk and so is always prepared here; only `full`, from its
        // second chunk on, takes the other branch.
        if (!st->handle()) {
            // ?1 is the revision, so the ids are numbered from 2: three of them become ?2, ?3 and
            // ?4. The start passed to bind_ids below must stay the same.
            auto prepared = conn.prepare("SELECT media_id FROM thumb WHERE rev >= ?1 AND media_id IN (" +
                                         db::numbered_placeholders(chunk.size(), 2) + ")");
            if (!prepared) return err(std::move(prepared).error());
            *st = std::move(prepared).value();
        } else {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            st->reset();
        }
        st->bind(1, min_rev);
        db::bind_ids(*st, chunk, 2);
        for (;;) {
            auto s = st->step();
            if (!s) return err(std::move(s).error());
            if (*s == db::Step::Done) break;
            // Runs while the statement is still open on its row. Ids already handed over are not
            // taken back when a later step or chunk fails.
            found(st->column_int(0));
        }
        return {};
    });
}

db::SqlResult<std::optional<SpriteRow>> sprite_sample_duration(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::kSpriteDurationOfMedia);
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto s = st->step();
    if (!s) return err(std::move(s).error());
    // Two kinds of absence stay apart: no row gives an empty optional, while a row with a NULL
    // duration gives a SpriteRow whose field is empty.
    if (*s == db::Step::Done) return std::optional<SpriteRow>();
    return std::optional<SpriteRow>(SpriteRow{st->column_opt_int(0)});
}

}  // namespace kestil::store::thumbs
