// What the listings need to know of every folder, read once per state of the
// database: whether it is managed, its place in the folder order, its name and the
// earliest capture time of its media.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/query/query_error.h"
#include "library/read_pool.h"
#include "library/sqlite.h"

namespace kestil::query {

struct FolderFacts {
    std::int64_t id = 0;
    bool managed = false;
    std::string name;
    // Earliest capture time over all media of the folder (managed folders only).
    std::optional<std::int64_t> taken_at;
    // Set when that minimum is not an integer; a listing that shows the folder fails.
    std::string taken_at_error;
};

struct FolderTable {
    // In (sort_key, id) order, SQLite's order of the folder statement: a folder's
    // index is its rank.
    std::vector<FolderFacts> folders;

    static constexpr std::uint32_t kNone = UINT32_MAX;
    // The rank of a folder id, or kNone when the folder does not exist.
    std::uint32_t rank_of(std::int64_t id) const {
        if (id >= 0 && static_cast<std::uint64_t>(id) < dense.size()) return dense[static_cast<std::size_t>(id)];
        auto it = sparse.find(id);
        return it == sparse.end() ? kNone : it->second;
    }
    // The folder of a rank from rank_of, or nullptr for kNone.
    const FolderFacts* at(std::uint32_t rank) const { return rank == kNone ? nullptr : &folders[rank]; }

    // id -> rank: a table over small ids, a map for the others.
    std::vector<std::uint32_t> dense;
    std::unordered_map<std::int64_t, std::uint32_t> sparse;
};

// Reads the table inside the caller's read transaction.
QueryResult<std::shared_ptr<const FolderTable>> read_folder_table(db::Connection& conn);

// The table for the connection's current read transaction: the remembered one while
// no commit has landed since it was read (PRAGMA data_version), else read afresh.
// Call inside a read transaction; `memo` may be null (no memory between calls).
QueryResult<std::shared_ptr<const FolderTable>> folder_table_for_snapshot(db::Connection& conn, db::ConnectionMemo* memo,
                                                                          std::int64_t data_version);

// PRAGMA data_version: changes whenever another connection has committed since this
// connection's previous read. Inside a transaction it starts the read snapshot.
QueryResult<std::int64_t> data_version(db::Connection& conn);

}  // namespace kestil::query
