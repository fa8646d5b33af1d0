// The scan's reads of a folder's media rows, and the unlinking of rewritten originals.
#include "library/store/media/scan_media_rows.h"

#include <limits>

#include "library/column_read.h"
#include "library/store/media/media_sql.h"

namespace kestil::store::media {

namespace {

// With the whole 64-bit range allowed, the range test of read_int cannot reject a value; what
// remains is the check of the column's type.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// `statement` is kExistingRowsOfFolder.
db::SqlResult<ExistingRowMap> read_existing_rows(db::Statement& statement, std::int64_t folder_id) {
    // Both callers hand in a statement that is used again and again, so it is reset before the new
    // folder id is bound.
    statement.reset();
    statement.bind(1, folder_id);
    ExistingRowMap map;
    for (;;) {
        auto step = statement.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        auto name = db::read_text(statement, 0);
        if (!name) return err(std::move(name).error());
        auto id = db::read_int(statement, 1, kMin, kMax);
        if (!id) return err(std::move(id).error());
        auto size = db::read_int(statement, 2, kMin, kMax);
        if (!size) return err(std::move(size).error());
        auto mtime = db::read_int(statement, 3, kMin, kMax);
        if (!mtime) return err(std::move(mtime).error());
        // This column and the next may be NULL and then become an empty optional; a NULL must not
        // turn into 0 here, since an absent mtime_ns has a meaning of its own.
        auto mtime_ns = db::read_opt_int(statement, 4, kMin, kMax);
        if (!mtime_ns) return err(std::move(mtime_ns).error());
        auto duplicate_of = db::read_opt_int(statement, 5, kMin, kMax);
        if (!duplicate_of) return err(std::move(duplicate_of).error());
        // emplace keeps the entry that is already there, so should a name come twice, the first
        // row read wins. Names are compared byte for byte: "A.jpg" and "a.jpg" are two entries.
        map.emplace(std::move(*name), ExistingRow{*id, *size, *mtime, *mtime_ns, *duplicate_of});
    }
    // Leaves the statement ready for its next user, who may be another caller of the same cache.
    statement.reset();
    return map;
}

}  // namespace

// The statement belongs to the cache and is only borrowed for this call. The rows go through the
// same routine as FolderRowReader::read, so both ways give the same map and the same errors.
db::SqlResult<ExistingRowMap> existing_rows_of_folder(db::StatementCache& library, std::int64_t folder_id) {
    auto st = library.get(sql::kExistingRowsOfFolder);
    if (!st) return err(st.error());
    return read_existing_rows(**st, folder_id);
}

// Compiles a statement of its own instead of taking one from a cache. The connection has to
// outlive the reader that holds it.
db::SqlResult<FolderRowReader> FolderRowReader::prepare(db::Connection& library) {
    auto st = library.prepare(sql::kExistingRowsOfFolder);
    if (!st) return err(st.error());
    return FolderRowReader(std::move(*st));
}

db::SqlResult<ExistingRowMap> FolderRowReader::read(std::int64_t folder_id) {
    return read_existing_rows(st_, folder_id);
}

db::SqlResult<FolderFileNames> FolderFileNames::prepare(db::Connection& library) {
    auto st = library.prepare(sql::kFileNamesOfFolder);
    if (!st) return err(st.error());
    return FolderFileNames(std::move(*st));
}

// Names come in the order the statement returns them. Any error drops the names collected so far,
// so a caller gets the full list or none.
db::SqlResult<std::vector<std::string>> FolderFileNames::read(std::int64_t folder_id) {
    st_.reset();
    st_.bind(1, folder_id);
    std::vector<std::string> out;
    for (;;) {
        auto step = st_.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        auto name = db::read_text(st_, 0);
        if (!name) return err(std::move(name).error());
        out.push_back(std::move(*name));
    }
    return out;
}

db::SqlResult<std::vector<std::int64_t>> media_ids_of_folder(db::StatementCache& library, std::int64_t folder_id) {
    auto ids_of = library.get(sql::kMediaIdsOfFolder);
    if (!ids_of) return err(ids_of.error());
    (*ids_of)->bind(1, folder_id);
    std::vector<std::int64_t> ids;
    for (;;) {
        auto step = (*ids_of)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        // A stored id may be any 64-bit integer; a value of another type ends the read with an
        // error.
        auto id = db::read_int(**ids_of, 0, kMin, kMax);
        if (!id) return err(std::move(id).error());
        ids.push_back(*id);
    }
    (*ids_of)->reset();
    return ids;
}

// The names are views, so the strings behind them must live until the call returns. No transaction
// is opened here: the first error stops the loop, and whether the updates already run for earlier
// files are undone depends on the caller's transaction.
db::SqlStatus unlink_duplicates_of(db::Connection& library,
                                   const std::vector<std::pair<std::int64_t, std::string_view>>& files) {
    auto st = library.prepare(sql::kUnlinkDuplicatesOfName);
    if (!st) return err(st.error());
    for (const auto& [folder_id, name] : files) {
        st->reset();
        st->bind(1, folder_id).bind(2, name);
        if (auto r = st->run(); !r) return err(r.error());
    }
    return {};
}

db::SqlResult<bool> library_is_empty(db::Connection& library) {
    auto empty = library.query_int(sql::kLibraryIsEmpty);
    if (!empty) return err(empty.error());
    // The query answers with a number, and anything other than 0 counts as empty.
    return *empty != 0;
}

}  // namespace kestil::store::media
