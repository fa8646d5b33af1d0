// One-row reads of the actions on media items.
#include "library/store/duplicates/action_rows.h"

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

namespace {

// The row of statement `text` for media ?1 = `id`, read by `read`; nothing without one.
template <class Row, class Read>
db::SqlResult<std::optional<Row>> first_row(db::Connection& conn, const std::string& text, std::int64_t id, Read read) {
    auto st = conn.prepare(text);
    if (!st) return err(std::move(st).error());
    st->bind(1, id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<Row>();
    db::SqlResult<Row> row = read(*st);
    if (!row) return err(std::move(row).error());
    return std::optional<Row>(std::move(row).value());
}

}  // namespace

db::SqlResult<std::optional<ActionRow>> action_row(db::Connection& conn, std::int64_t id) {
    return first_row<ActionRow>(conn, sql::action_row(), id, read_action_row);
}

db::SqlResult<std::optional<RemovalLocation>> removal_location(db::Connection& conn, std::int64_t id) {
    return first_row<RemovalLocation>(conn, sql::removal_path(), id, [](const db::Statement& st) {
        return db::SqlResult<RemovalLocation>(RemovalLocation{st.column_text(0), st.column_text(1)});
    });
}

}  // namespace kestil::store::duplicates
