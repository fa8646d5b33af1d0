// Statements on table root.
#include "library/store/roots/root_rows.h"

#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/roots/root_sql.h"

namespace kestil::store::roots {

// A root with policy 0 is left out. The query asks for no order, so callers cannot rely on one.
db::SqlResult<std::vector<std::string>> scanned_root_paths(db::Connection& conn) {
    auto st = conn.prepare("SELECT path FROM root WHERE policy != 0");
    if (!st) return err(std::move(st).error());
    return db::collect_rows(*st,
                            [](const db::Statement& row) -> db::SqlResult<std::string> { return row.column_text(0); });
}

namespace {

// "Invalid column type Text at index: 0, name: path".
std::string root_column_words(const db::Statement& st, int col, db::ColumnType found, db::ColumnType /*expected*/) {
    // The words name the type that was found, not the one expected, together with the column's
    // index and name.
    return "Invalid column type " + std::string(db::column_type_name(found)) + " at index: " + std::to_string(col) +
           ", name: " + std::string(db::column_name(st, col));
}

// One row of the root query; a column of another type is an error.
db::SqlResult<RootRow> map_root_row(const db::Statement& row) {
    // The positions follow kRootsInOrder: path first, then policy. The policy number is passed on
    // as stored, without a check that it is a known value.
    auto path = db::read_text(row, 0, root_column_words);
    if (!path) return err(std::move(path).error());
    auto policy = db::read_integer(row, 1, root_column_words);
    if (!policy) return err(std::move(policy).error());
    return RootRow{std::move(path).value(), *policy};
}

}  // namespace

db::SqlResult<std::vector<RootRow>> roots_in_order(db::Connection& conn) {
    auto st = conn.prepare(sql::kRootsInOrder);
    if (!st) return err(st.error());
    return db::collect_rows(*st, map_root_row);
}

namespace {

// Device numbers are unsigned; the column holds their bits.
std::int64_t device_column(std::uint64_t device) { return static_cast<std::int64_t>(device); }
// The two casts undo each other bit for bit. A device number with its top bit set is stored as a
// negative integer, 2^64 - 1 as -1 for example, and comes back unchanged; any other reader of the
// column has to convert in the same way.
std::uint64_t device_of_column(std::int64_t value) { return static_cast<std::uint64_t>(value); }

db::SqlResult<std::vector<std::pair<std::string, RootVolume>>> recorded_volumes(db::Connection& conn) {
    auto st = conn.prepare(sql::kRecordedVolumes);
    if (!st) return err(st.error());
    std::vector<std::pair<std::string, RootVolume>> out;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return out;
        // Here the path is column 0 and the volume follows in 1 and 2; recorded_root_volume reads
        // the volume from 0 and 1.
        out.emplace_back(st->column_text(0), RootVolume{device_of_column(st->column_int(1)), st->column_text(2)});
    }
}

}  // namespace

db::SqlResult<std::optional<RootVolume>> recorded_root_volume(db::Connection& conn, const std::string& path) {
    auto st = conn.prepare(sql::kRecordedVolumeOfRoot);
    if (!st) return err(st.error());
    st->bind(1, path);
    auto step = st->step();
    if (!step) return err(step.error());
    if (*step == db::Step::Done) return std::optional<RootVolume>{};
    return std::optional<RootVolume>{RootVolume{device_of_column(st->column_int(0)), st->column_text(1)}};
}

db::SqlStatus record_root_volume(db::Connection& conn, const std::string& path, const RootVolume& volume) {
    auto st = conn.prepare(sql::kRecordVolumeOfRoot);
    if (!st) return err(st.error());
    // The device must go through device_column so that recorded_root_volume gives back an equal
    // RootVolume.
    st->bind(1, path).bind(2, device_column(volume.device)).bind(3, volume.mount_point);
    return st->run();
}

db::SqlResult<bool> media_at_or_below(db::Connection& conn, const std::string& path) {
    auto st = conn.prepare(sql::kMediaAtOrBelow);
    if (!st) return err(st.error());
    // The added slash keeps siblings apart: for "/pics" the second value is "/pics/", which
    // "/pics2" does not begin with. The path "/" already ends in a slash and is bound as it is,
    // since "//" would match no folder.
    st->bind(1, path).bind(2, path == "/" ? path : path + "/");
    auto step = st->step();
    if (!step) return err(step.error());
    return *step == db::Step::Row && st->column_int(0) != 0;
}

db::SqlStatus replace_roots(db::Connection& conn, std::span<const RootRow> roots) {
    // The volumes must be read before the delete, because they are stored in the very rows it
    // removes.
    auto kept = recorded_volumes(conn);
    if (!kept) return err(std::move(kept).error());
    if (auto r = conn.exec(sql::kDeleteAllRoots); !r) return r;
    auto insert = conn.prepare(sql::kInsertRoot);
    if (!insert) return err(insert.error());
    for (const auto& root : roots) {
        insert->reset();
        // SQLite keeps bindings across a reset. Without the two NULLs, a root that has no recorded
        // volume would be inserted with the volume of the root before it.
        insert->bind(1, root.path).bind(2, root.policy).bind_null(3).bind_null(4);
        // Paths must be equal exactly. If "/a" was recorded and the new list is "/a" and "/b",
        // "/a" gets its device and mount point back and "/b" keeps the NULLs.
        for (const auto& [path, volume] : *kept)
            if (path == root.path) insert->bind(3, device_column(volume.device)).bind(4, volume.mount_point);
        // A failure here comes after the old rows were deleted, so the caller has to roll its
        // transaction back to get the former list again.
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
        // The finished list is returned only once the statement is done; an error before that
        // drops what was collected.
        if (*step == db::Step::Done) return out;
        out.push_back(folders::FolderPath{select->column_int(0), select->column_text(1)});
    }
}

db::SqlStatus set_managed_flags(db::Connection& conn, std::span<const ManagedFlag> flags) {
    auto update = conn.prepare(folders::sql::kSetFolderManaged);
    if (!update) return err(update.error());
    // Flags are applied in the order given, so for a folder listed twice the later one stands. The
    // first error ends the loop and leaves the earlier updates to the caller's transaction.
    for (const auto& flag : flags) {
        update->reset();
        update->bind(1, flag.folder_id).bind(2, flag.managed ? 1 : 0);
        if (auto r = update->run(); !r) return r;
    }
    return {};
}

}  // namespace kestil::store::roots
