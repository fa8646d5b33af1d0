// A media row's presence and stored size, prepared per call.
#include "library/store/media/stored_size.h"

#include "library/store/media/media_sql.h"

namespace kestil::store::media {

db::SqlResult<std::optional<StoredSize>> stored_size(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::kSizeOfMedia);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(step.error());
    // An empty optional means that the row is gone, which a caller can tell apart from a row whose
    // stored size is 0 by 0.
    if (*step == db::Step::Done) return std::optional<StoredSize>();
    return std::optional<StoredSize>(StoredSize{st->column_int(0), st->column_int(1)});
}

// The answer is whether the first step lands on a row; no column is read. A failing database comes
// back as an error, not as false.
db::SqlResult<bool> media_exists(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::kMediaExists);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(step.error());
    return *step == db::Step::Row;
}

}  // namespace kestil::store::media
