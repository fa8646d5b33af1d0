// Single-row reads of thumbs.db.
#include "indexer/thumbs/cache_rows.h"

#include "library/store/thumbs/thumb_sql.h"

namespace kestil::thumbs {

// Looks up one thumbnail by media id and keeps three outcomes apart: a database failure is an
// error, a missing row an empty optional, and a found row its bytes.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_thumb_blob(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(store::thumbs::sql::kThumbDataOfMedia);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(step.error());
    if (*step == db::Step::Done) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

}  // namespace kestil::thumbs
