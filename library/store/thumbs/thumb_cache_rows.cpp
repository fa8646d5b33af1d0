// Single-row statements on table sprite.
#include "library/store/thumbs/thumb_cache_rows.h"

namespace kestil {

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
    auto st = conn.prepare("INSERT OR REPLACE INTO sprite (media_id, data, sample_duration_ms) VALUES (?1, ?2, ?3)");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id).bind_blob(2, jpeg.data(), jpeg.size()).bind(3, sample_duration_ms);
    return st->run();
}

}  // namespace kestil
