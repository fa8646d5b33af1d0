// The statements of the user-data writers, each prepared once per call and stepped per id.
#include "library/store/media/user_data_rows.h"

#include <string_view>
#include <type_traits>

#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"

namespace kestil::store::media {

namespace {

// Steps `sql` once per id with the id bound to ?1, handing each found row to `row`.
template <class Row>
db::SqlStatus for_each_found(db::Connection& conn, std::string_view sql, std::span<const std::int64_t> ids, Row&& row) {
    // Compiled once for all ids, then reset and bound anew for each. Rows are handed over in the
    // order of `ids`, and an id given twice is looked up twice.
    auto st = conn.prepare(sql);
    if (!st) return err(std::move(st).error());
    for (const auto id : ids) {
        st->reset();
        st->bind(1, id);
        auto step = st->step();
        if (!step) return err(std::move(step).error());
        // An id without a row is passed over without an error, so results can be fewer than ids.
        // One step per id means that only the first row found is used.
        if (*step == db::Step::Row) row(id, *st);
    }
    return {};
}

// Picks the statement by the type of the change; for a tag, `add` decides between two statements
// at run time. The last branch takes whatever alternative is left, so a new one in UserDataChange
// needs its own branch here and in bind_value, and its statement must take the id as ?1 and the
// value as ?2.
std::string_view row_sql(const UserDataChange& change) {
    return std::visit(
        [](const auto& c) -> std::string_view {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SetRating>) return sql::kSetRating;
            else if constexpr (std::is_same_v<C, SetStar>) return sql::kSetStar;
            else if constexpr (std::is_same_v<C, ChangeTag>) return c.add ? sql::kAddTag : sql::kRemoveTag;
            else return sql::kSetRotation;
        },
        change);
}

// Binds ?2, the value the row of `id` gets.
void bind_value(db::Statement& st, const UserDataChange& change, std::int64_t id) {
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SetRating>) {
                st.bind(2, static_cast<int>(c.rating));
            } else if constexpr (std::is_same_v<C, SetStar>) {
                st.bind(2, c.star ? 1 : 0);
            } else if constexpr (std::is_same_v<C, ChangeTag>) {
                // Binds a view of the text inside `change`, which outlives the run of the
                // statement.
                st.bind(2, std::string_view(c.tag));
            } else {
                auto it = c.by_id.find(id);
                // With by_id holding only {7: 90}, id 7 binds 90 and id 8 binds 0, so an id that
                // was left out has its rotation set to 0 and does not keep the old one.
                st.bind(2, static_cast<int>(it == c.by_id.end() ? 0 : it->second));
            }
        },
        change);
}

}  // namespace

db::SqlResult<std::vector<ManagedFile>> managed_files(db::Connection& conn, std::span<const std::int64_t> ids) {
    std::vector<ManagedFile> out;
    auto read = for_each_found(conn, sql::kManagedFolderAndNameOfMedia, ids, [&](std::int64_t id, db::Statement& st) {
        // The columns go into the entry's own strings at once, because the next reset of the
        // statement ends the life of the current row.
        out.push_back(ManagedFile{id, st.column_int(0), st.column_text(1), st.column_text(2)});
    });
    if (!read) return err(std::move(read).error());
    return out;
}

db::SqlResult<std::vector<ManagedRotation>> managed_rotations(db::Connection& conn, std::span<const std::int64_t> ids) {
    std::vector<ManagedRotation> out;
    auto read = for_each_found(conn, sql::kManagedRotationOfMedia, ids, [&](std::int64_t id, db::Statement& st) {
        std::optional<std::int64_t> rotate;
        // The type is tested before the read because SQLite converts on access: a stored text '90'
        // would come out as the integer 90. Here it leaves `rotate` empty, and the row is still
        // listed.
        if (db::column_type(st, 2) == db::ColumnType::Integer) rotate = st.column_int(2);
        out.push_back(ManagedRotation{id, st.column_text(0), st.column_text(1), rotate});
    });
    if (!read) return err(std::move(read).error());
    return out;
}

db::SqlResult<std::optional<MediaEntry>> media_entry(db::Connection& conn, std::int64_t media_id) {
    std::optional<MediaEntry> out;
    // A list of one id lets this lookup share the loop above; `out` stays empty when the callback
    // is not reached.
    const std::int64_t ids[] = {media_id};
    auto read = for_each_found(conn, sql::kFolderPathAndNameOfMedia, ids, [&](std::int64_t, db::Statement& st) {
        out = MediaEntry{st.column_text(0), st.column_text(1)};
    });
    if (!read) return err(std::move(read).error());
    return out;
}

db::SqlStatus write_user_data_rows(db::Connection& conn, const std::vector<UserDataFolder>& folders,
                                   const UserDataChange& change) {
    db::Transaction tx(conn, db::BeginMode::deferred);  // rolls back unless committed
    if (auto r = tx.begin(); !r) return r;
    // Both statements are declared after `tx`, so on an early return they are destroyed first and
    // are finalised by the time the transaction rolls back.
    auto folder_stmt = conn.prepare(folders::sql::kSetSidecarTime);
    if (!folder_stmt) return err(std::move(folder_stmt).error());
    // The change is the same for all folders, so one statement serves the whole write.
    auto row_stmt = conn.prepare(row_sql(change));
    if (!row_stmt) return err(std::move(row_stmt).error());
    for (const auto& folder : folders) {
        if (folder.sidecar_time) {
            folder_stmt->reset();
            folder_stmt->bind(1, folder.folder_id).bind(2, *folder.sidecar_time);
            if (auto r = folder_stmt->run(); !r) return r;
        }
        for (const auto id : folder.media_ids) {
            row_stmt->reset();
            row_stmt->bind(1, id);
            // The value is bound again for each row because a rotation depends on the id; for the
            // other changes it is the same each time.
            bind_value(*row_stmt, change, id);
            if (auto r = row_stmt->run(); !r) return r;
        }
    }
    return tx.commit();
}

}  // namespace kestil::store::media
