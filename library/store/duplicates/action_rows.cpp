// One-row reads of the actions on media items.
#include "library/store/duplicates/action_rows.h"

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

db::SqlResult<std::optional<ActionRow>> action_row(db::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(sql::action_row());
    if (!st) return err(std::move(st).error());
    st->bind(1, id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<ActionRow>();
    auto row = read_action_row(*st);
    if (!row) return err(std::move(row).error());
    return std::optional<ActionRow>(std::move(row).value());
}

db::SqlResult<std::optional<RemovalLocation>> removal_location(db::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(sql::removal_path());
    if (!st) return err(std::move(st).error());
    st->bind(1, id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<RemovalLocation>();
    return std::optional<RemovalLocation>(RemovalLocation{st->column_text(0), st->column_text(1)});
}

}  // namespace kestil::store::duplicates
