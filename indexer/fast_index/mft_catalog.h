// A volume's catalogue from one walk of its master file table: every kept file path with its
// size and modification time, the paths of every folder record, and the journal checkpoint the
// answers from it are verified against. Paths are in the volume's own form ("/" the root
// folder); since path keys are byte-exact, a path is its own key and entries sort by bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indexer/fast_index/attribute_values.h"
#include "indexer/fast_index/fast_index_error.h"
#include "indexer/fast_index/record_table.h"

namespace kestil::fast_index {

struct CatalogEntry {
    std::string path;
    std::uint64_t record = 0;
    std::uint64_t size = 0;
    UnixTime modified;
    bool special = false;  // a reparse point or system file: its size and time say too little
    bool operator==(const CatalogEntry&) const = default;
};

// Where the change journal stood when the walk began. `present` is false on a volume that has
// no active journal (as a freshly formatted one made on Linux).
struct JournalCheckpoint {
    bool present = false;
    std::uint64_t journal_id = 0;
    std::int64_t checkpoint_usn = 0;  // the journal's next USN when the walk began
    std::int64_t first_usn = 0;       // its first retained USN then
};

using DirPaths = std::unordered_map<std::uint64_t, std::vector<std::string>>;

struct MftCatalog {
    std::vector<CatalogEntry> entries;  // sorted by path bytes, each path once
    DirPaths dir_paths;                 // folder record number → its paths; record 5 → {"/"}
    std::unordered_set<std::string> dir_keys;
    JournalCheckpoint journal;
};

// What the walk yields before the entries are sorted.
struct WalkResult {
    std::vector<CatalogEntry> files;
    DirPaths dir_paths;
    std::unordered_set<std::string> dir_keys;
    bool root_found = false;
};

// Walks the table from record 24 on. `root` is the device-form path of the folder asked for; the
// walk notes whether a folder record has it. Fails with `fastIndex.mftPathResolveFailed` when a
// kept name cannot be resolved.
FxResult<WalkResult> walk_record_table(RecordTable& table, const NameFilter& keep_file_name, std::string_view root);

// Sorted by path bytes, each path once.
std::vector<CatalogEntry> build_catalog_entries(std::vector<CatalogEntry> files);

// Whether the catalogue knows `root` as a folder.
bool catalog_has_dir(const MftCatalog& catalog, std::string_view root);

// The entries strictly inside `root`, in catalogue order.
std::vector<const CatalogEntry*> collect_catalog_entries(const MftCatalog& catalog, std::string_view root);

}  // namespace kestil::fast_index
