// The records that carry one file through a scan: the enumeration record, the extraction job and
// the stored item (its identity on disk and the facts read from it have their own headers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/files/file_identity.h"
#include "media/metadata/media_facts.h"

namespace kestil::indexer {

struct FileRecord {
    std::optional<FileIdentity> identity;
    std::optional<FileIdentity> original_identity;
    std::optional<std::int64_t> mtime_ns;
    std::optional<std::string> duplicate_of_path;
    std::string filename;
    std::uint64_t folder_index = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::int64_t modified_local_ms = 0;
    media::MediaKind kind = media::MediaKind::photo;
    bool keep_appearance = false;
    bool duplicate_recheck = false;
};

// One file to read and store.
struct FileJob {
    std::string folder_path;
    FileRecord record;
    std::int64_t folder_id = 0;
    bool is_new = false;
};

// Builds a job, refusing names that are not valid UTF-8: they would have to be stored lossily.
// The error text is the line the scan logs (with the "[scan] " tag) and counts as a failure.
Result<FileJob> make_file_job(std::string folder_path, FileRecord record, std::int64_t folder_id, bool is_new);

// "[scan] skipped a name that is not valid UTF-8: <path with bytes shown as \xNN>"
std::string non_utf8_name_line(std::string_view path);
// The text with each byte that breaks the encoding (and each control byte and backslash) shown
// as \xNN, the rest as it is.
std::string show_invalid_utf8(std::string_view text);

struct QuickThumbnail {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t mean_rgb = 0;  // 0xRRGGBB
};

struct ScanBatchItem {
    FileRecord record;
    media::MediaMetadata metadata;
    std::string folder_name;
    std::optional<QuickThumbnail> quick_thumbnail;
    std::int64_t folder_id = 0;
    bool is_new = false;
    bool keep_appearance = false;
};

struct AddedMedia {
    std::string folder_name;
    std::string filename;
    std::int64_t media_id = 0;
};

struct MediaBatchResult {
    std::vector<AddedMedia> added;
    std::vector<std::int64_t> ids;
    std::uint64_t quick_thumbs = 0;
};

}  // namespace kestil::indexer
