// Rows of table `folder` as a scan keeps them, and the per-scan cache of the file names each
// folder's sidecar excludes from the library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/result.h"
#include "indexer/scan/scan_file_record.h"
#include "library/db.h"
#include "library/store/scan/scan_statements.h"

namespace kestil::indexer {

// The id of the directory's row, when it has one; registers nothing.
Result<std::optional<std::int64_t>> find_folder_row(db::Connection& library, const std::string& folder_path);

// Registers the directory as a managed folder; the id of its row.
Result<std::int64_t> ensure_folder_row(db::Connection& library, const std::string& folder_path);

// The same two through a scan's kept statements.
Result<std::optional<std::int64_t>> find_folder_row(store::scan::ScanStatements& statements,
                                                    const std::string& folder_path);
Result<std::int64_t> ensure_folder_row(store::scan::ScanStatements& statements, const std::string& folder_path);

// (id, path) of the root's own row and of every folder below it.
Result<std::vector<std::pair<std::int64_t, std::string>>> list_folders_under_root(db::Connection& library,
                                                                                   const std::string& root);

// Inside the caller's transaction: every folder's sort key, and folders without media dropped.
Status refresh_folder_sort_keys(db::Connection& library);

// What a folder's sidecar excludes. A sidecar that cannot be read excludes nothing: the folder's
// files are stored as any others, and the sidecar import reports the damage.
struct FolderExclusions {
    std::unordered_set<std::string> names;  // '\\' replaced by '/'
};

// Folder path -> its exclusions, each sidecar read once per scan.
using ExclusionCache = std::map<std::string, FolderExclusions>;

// Loads the folder's entry unless cached; a read error caches an empty entry and is returned the
// first time.
Status cache_folder_exclusions(const std::string& folder_path, ExclusionCache& cache);
bool name_not_excluded(const std::unordered_set<std::string>& excluded, const std::string& file_name);
// False for the names the folder's sidecar excludes.
bool candidate_not_excluded(const ExclusionCache& cache, const std::string& folder_path, const std::string& file_name);

struct FolderListing {
    std::string folder_path;
    std::vector<FileRecord> records;
};

// Removes excluded records from every listing.
void drop_excluded_records(std::vector<FolderListing>& listings, ExclusionCache& cache);

}  // namespace kestil::indexer
