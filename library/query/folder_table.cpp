// Reading and remembering the folder table of the listings.
#include "library/query/folder_table.h"

#include "library/column_read.h"

namespace kestil::query {

namespace {

// Ids below this many entries past the folder count get a table slot.
constexpr std::size_t kDenseSlack = 1 << 16;

}  // namespace

// Collects the folders in statement order, then builds the id look-up once the count and highest
// id are known. A failed step discards the partial table.
QueryResult<std::shared_ptr<const FolderTable>> read_folder_table(db::Connection& conn) {
    // The minimum per folder is one index probe (media_folder_taken); unmanaged
    // folders are never listed, so theirs is not computed.
    auto st = conn.prepare(
        "SELECT f.id, f.managed = 1, f.name, CASE WHEN f.managed = 1 THEN "
        "(SELECT MIN(m.taken_at) FROM media m WHERE m.folder_id = f.id) END FROM folder f ORDER BY f.sort_key, f.id");
    if (!st) return err(QueryError::of(st.error()));
    auto table = std::make_shared<FolderTable>();
    std::int64_t max_id = -1;
    bool negative = false;
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        FolderFacts f;
        f.id = st->column_int(0);
        f.managed = st->column_int(1) != 0;
        // Unmanaged folders keep an empty name and no time but still take a place, so ranks count
        // them too.
        if (f.managed) {
            f.name = st->column_text(2);
            // With the full 64-bit range no integer is rejected. A failure is stored, not
            // returned, so one bad folder does not stop the whole table from loading.
            auto taken = db::read_opt_int(*st, 3, INT64_MIN, INT64_MAX);
            if (taken) {
                f.taken_at = *taken;
            } else {
                f.taken_at_error = std::move(taken).error().message;
            }
        }
        max_id = std::max(max_id, f.id);
        negative = negative || f.id < 0;
        table->folders.push_back(std::move(f));
    }
    const std::size_t n = table->folders.size();
    // Three folders give a limit of 3 * 4 + 65536 = 65548: a highest id of 65547 uses the table,
    // 65548 the map. Without folders max_id stays -1, both stay empty and rank_of finds nothing.
    const bool dense = !negative && max_id >= 0 && static_cast<std::uint64_t>(max_id) < n * 4 + kDenseSlack;
    // Unused ids keep kNone, so rank_of reports them as missing.
    if (dense) table->dense.assign(static_cast<std::size_t>(max_id) + 1, FolderTable::kNone);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = table->folders[i].id;
        if (dense) {
            table->dense[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(i);
        } else {
            table->sparse.emplace(id, static_cast<std::uint32_t>(i));
        }
    }
    return std::shared_ptr<const FolderTable>(std::move(table));
}

QueryResult<std::shared_ptr<const FolderTable>> folder_table_for_snapshot(db::Connection& conn, db::ConnectionMemo* memo,
                                                                          std::int64_t version) {
    // The version must come from this same connection, as values of different connections are not
    // comparable, and its own commits do not change it. The cast is unchecked, so memo->cached
    // must hold nothing but a FolderTable.
    if (memo && memo->cached && memo->data_version == version)
        return std::static_pointer_cast<const FolderTable>(memo->cached);
    auto table = read_folder_table(conn);
    if (!table) return table;
    // Reached only after a successful read, so a failure leaves the memo as it was. Caller and
    // memo share the table, which therefore outlives a later replacement in the memo.
    if (memo) {
        memo->data_version = version;
        memo->cached = *table;
    }
    return table;
}

QueryResult<std::int64_t> data_version(db::Connection& conn) {
    auto v = conn.query_int("PRAGMA data_version");
    if (!v) return err(QueryError::of(v.error()));
    return *v;
}

}  // namespace kestil::query
