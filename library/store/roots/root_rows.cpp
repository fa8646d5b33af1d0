// Statements on table root.
#include "library/store/roots/root_rows.h"

#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/roots/root_sql.h"

namespace kestil::store::roots {

db::SqlResult<std::vector<std::string>> scanned_root_paths(db::Connection& conn) {
    auto st = conn.prepare("SELECT path FROM root WHERE policy != 0");
    if (!st) return err(std::move(st).error());
    std::vector<std::string> paths;
    for (;;) {
        auto step = st->step();
        if (!step) return err(std::move(step).error());
        if (*step == db::Step::Done) break;
        paths.push_back(st->column_text(0));
    }
    return paths;
}

namespace {

db::SqliteError mismatch(std::string text) { return db::SqliteError{SQLITE_MISMATCH, std::move(text)}; }

// One row of the root query; a column of another type is an error.
db::SqlResult<RootRow> map_root_row(const db::Statement& row) {
    const db::ColumnType path_type = db::column_type(row, 0);
    if (path_type != db::ColumnType::Text)
        return err(mismatch("Invalid column type " + std::string(db::column_type_name(path_type)) +
                            " at index: 0, name: path"));
    const db::ColumnType policy_type = db::column_type(row, 1);
    if (policy_type != db::ColumnType::Integer)
        return err(mismatch("Invalid column type " + std::string(db::column_type_name(policy_type)) +
                            " at index: 1, name: policy"));
    return RootRow{row.column_text(0), row.column_int(1)};
}

}  // namespace

db::SqlResult<std::vector<RootRow>> roots_in_order(db::Connection& conn) {
    auto st = conn.prepare(sql::kRootsInOrder);
    if (!st) return err(st.error());
    std::vector<RootRow> rows;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        auto row = map_root_row(*st);
        if (!row) return err(std::move(row).error());
        rows.push_back(std::move(row).value());
    }
    return rows;
}

db::SqlStatus replace_roots(db::Connection& conn, std::span<const RootRow> roots) {
    if (auto r = conn.exec(sql::kDeleteAllRoots); !r) return r;
    auto insert = conn.prepare(sql::kInsertRoot);
    if (!insert) return err(insert.error());
    for (const auto& root : roots) {
        insert->reset();
        insert->bind(1, root.path).bind(2, root.policy);
        if (auto r = insert->run(); !r) return r;
    }
    return {};
}

db::SqlResult<std::vector<folders::FolderPath>> folder_ids_and_paths(db::Connection& conn) {
    auto select = conn.prepare(folders::sql::kAllFolderIdsAndPaths);
    if (!select) return err(select.error());
    std::vector<folders::FolderPath> out;
    for (;;) {
        auto step = select->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        out.push_back(folders::FolderPath{select->column_int(0), select->column_text(1)});
    }
}

db::SqlStatus set_managed_flags(db::Connection& conn, std::span<const ManagedFlag> flags) {
    auto update = conn.prepare(folders::sql::kSetFolderManaged);
    if (!update) return err(update.error());
    for (const auto& flag : flags) {
        update->reset();
        update->bind(1, flag.folder_id).bind(2, flag.managed ? 1 : 0);
        if (auto r = update->run(); !r) return r;
    }
    return {};
}

}  // namespace kestil::store::roots
