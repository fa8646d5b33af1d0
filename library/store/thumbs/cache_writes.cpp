// The cache writer's kept statements.
#include "library/store/thumbs/cache_writes.h"

#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::thumbs {

namespace {

// The slot is filled only after a successful prepare, so a failure leaves it empty and the next
// call tries again. A filled slot returns at once without looking at `conn`, so the statement
// stays on the connection of the first successful call.
db::SqlStatus prepare_once(std::optional<db::Statement>& slot, db::Connection& conn, const char* sql) {
    if (slot) return {};
    auto st = conn.prepare(sql);
    if (!st) return err(st.error());
    slot = std::move(st).value();
    return {};
}

// The result is taken before the reset, so the caller gets the run's own outcome and the statement
// is reset whether it succeeded or failed.
db::SqlStatus run_reset(db::Statement& st) {
    auto r = st.run();
    st.reset();
    return r;
}

}  // namespace

db::SqlStatus CacheWriteStatements::prepare_library(db::Connection& library) {
    return prepare_once(update_media_, library, media::sql::kSetColorAndUprightSize);
}

db::SqlStatus CacheWriteStatements::prepare_cache(db::Connection& thumbs) {
    // An error leaves the statements prepared before it in their slots, so a repeated call goes on
    // from the first empty one.
    if (auto r = prepare_once(thumb_, thumbs, sql::kPutThumb); !r) return r;
    if (auto r = prepare_once(sprite_, thumbs, sql::kPutSprite); !r) return r;
    if (auto r = prepare_once(unfail_, thumbs, sql::kDeleteFailureOfMedia); !r) return r;
    return prepare_once(fail_, thumbs, sql::kPutFailure);
}

db::SqlStatus CacheWriteStatements::set_color_and_size(std::int64_t media_id, std::int64_t color, std::int64_t width,
                                                       std::int64_t height) {
    // The slot is dereferenced unchecked: prepare_library must have succeeded before this call.
    db::Statement& st = *update_media_;
    st.reset();
    st.bind(1, media_id).bind(2, color).bind(3, width).bind(4, height);
    return run_reset(st);
}

db::SqlStatus CacheWriteStatements::put_thumb(std::int64_t media_id, std::int64_t rev, std::span<const std::uint8_t> jpeg) {
    thumb_->reset();
    // The numbers follow kPutThumb: revision at ?2, data at ?3. In kPutSprite the data is at ?2
    // instead.
    thumb_->bind(1, media_id).bind(2, rev).bind_blob(3, jpeg.data(), jpeg.size());
    return run_reset(*thumb_);
}

db::SqlStatus CacheWriteStatements::delete_failure(std::int64_t media_id) {
    unfail_->reset();
    unfail_->bind(1, media_id);
    return run_reset(*unfail_);
}

db::SqlStatus CacheWriteStatements::put_sprite(std::int64_t media_id, std::span<const std::uint8_t> jpeg,
                                               std::optional<std::int64_t> sample_duration_ms) {
    sprite_->reset();
    // An absent duration still has to be bound, as NULL, because the kept statement could
    // otherwise carry the value of the previous sprite.
    sprite_->bind(1, media_id).bind_blob(2, jpeg.data(), jpeg.size()).bind(3, sample_duration_ms);
    return run_reset(*sprite_);
}

db::SqlStatus CacheWriteStatements::put_failure(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                                                std::int64_t decoder_rev, std::int64_t error_class) {
    fail_->reset();
    fail_->bind(1, media_id).bind(2, size).bind(3, mtime_ns).bind(4, decoder_rev).bind(5, error_class);
    return run_reset(*fail_);
}

}  // namespace kestil::store::thumbs
