// Turning one root into its media files: a directory walk, or the fast index's candidate list
// checked file by file (with the walk as fallback). Files go to the scan body in batches while the
// enumeration runs; the end message carries the complete folder listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/scan/scan_candidate.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_folder_cache.h"
#include "platform/fs/dir_walker.h"

namespace kestil::indexer {

struct EnumeratedFile {
    std::string folder_path;
    FileRecord record;
};

struct EnumerationResult {
    std::vector<FolderListing> listings;  // sorted by folder path, component by component
    std::uint64_t enumerate_wall_ns = 0;
    std::uint64_t file_metadata_task_ns = 0;
    std::uint64_t directory_sort_wall_ns = 0;
    // Subtrees the enumeration could not see whole (vanished while listed, other file systems):
    // no row below them may be taken for vanished.
    std::vector<std::string> unvisited_subtrees;
    // Names left out because they are not UTF-8, and the folders that hold them.
    std::uint64_t skipped_names = 0;
    std::vector<FolderFailure> non_utf8_folders;
    // Directories below the root the walk could not read; their subtrees are unvisited.
    std::vector<FolderFailure> unreadable_folders;
    // Files named like a sidecar writer's temporary file: leftovers of a writer that was killed.
    std::vector<std::string> sidecar_temp_files;
    // The root's identity when the walk began; 0/0 for the candidate stage.
    std::uint64_t root_dev = 0;
    std::uint64_t root_ino = 0;
};

struct EnumeratorBatch {
    std::vector<EnumeratedFile> files;
};
struct EnumeratorFallback {
    std::string reason;
};
struct EnumeratorFinished {
    ScanResult<EnumerationResult> outcome = err(ScanError::failure("not run"));
    std::optional<std::string> fallback_reason;
    std::string source;  // "ntfs_candidates", "walk" or "walk_fallback"
};
using EnumeratorMessage = std::variant<EnumeratorBatch, EnumeratorFallback, EnumeratorFinished>;

using ExtensionSet = std::unordered_set<std::string>;

struct EnumeratorInputs {
    Sender<EnumeratorMessage> sender;
    ScanControl control;  // the quiet copy
    std::string root;
    std::vector<roots::RootSetting> roots;
    std::optional<scan::CandidateList> candidates;
    ExtensionSet extensions;
    bool stage_timing = false;
    platform::WalkSeams seams;
};

// The enumerator thread's body: batches, at most one fallback, then one Finished.
void enumerate_root_candidates(EnumeratorInputs inputs);

ScanResult<EnumerationResult> walk_root(const std::string& root, const std::vector<roots::RootSetting>& roots,
                                        const ExtensionSet& extensions, bool stage_timing, const ScanControl& control,
                                        Sender<EnumeratorMessage>& sender, const platform::WalkSeams& seams = {});

ScanStatus send_scan_batch(const ScanControl& control, Sender<EnumeratorMessage>& sender,
                           std::vector<EnumeratedFile> batch);

bool has_enabled_extension(std::string_view path, const ExtensionSet& extensions);

// The directory names a scan never enters: names beginning with "$" or ".", and
// "System Volume Information" in any letter case.
bool is_skipped_directory_name(std::string_view name);
// Whether the walk of `root` never reaches `folder` (at or below it) for a name: a folder on the
// way down, `folder` itself included, is one the scan never enters.
bool walk_skips_folder(std::string_view root, std::string_view folder);
// Where a rescan of `folder` (at or below `root`) must start to see it as the walk of `root` does:
// none when the walk never reaches it for a name; the folder holding the first name on the way
// that is not UTF-8 (the walk passes that name over and reports it); otherwise `folder` itself.
std::optional<std::string> rescan_folder(std::string_view root, std::string_view folder);

// Component-wise path order: "/P" < "/P/x" < "/P x".
bool folder_path_less(std::string_view a, std::string_view b);

// A record from what the directory listing said about the file.
FileRecord file_record_from_stat(std::string filename, const platform::EntryStat& stat, std::uint64_t folder_index);
FileRecord file_record_from_stat(std::string filename, const platform::EntryStat& stat, std::uint64_t folder_index,
                                 media::MediaKind kind);

// The scan's form of a directory path: absolute, "." and ".." resolved by text, no trailing "/".
Result<std::string> canonical_scan_path(const std::string& path);

// True when `path` is `root` or lies below it; and exact key equality.
bool path_under_root(std::string_view path, std::string_view root);
bool same_path_key(std::string_view a, std::string_view b);

// Roots of the list that lie strictly below `root`.
std::vector<std::string> nested_roots_of(const std::string& root, const std::vector<roots::RootSetting>& roots);

}  // namespace kestil::indexer
