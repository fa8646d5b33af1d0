// The records that carry one file through a scan: its identity on disk, its kind, the
// enumeration record, the extraction job, the metadata read from it and the stored item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::indexer {

// Value of column `kind` of table `media`.
enum class MediaKind : std::uint8_t { photo = 0, video = 1 };

// A file counts as unchanged while all three parts are equal.
struct FileIdentity {
    // (st_dev, st_ino). The device number is kept whole: it is 64 bits wide on Linux.
    struct FileId {
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        bool operator==(const FileId&) const = default;
    };
    // Last-write time in ns since 1970-01-01 UTC; absent for a time before 1970.
    std::optional<__int128> mtime_ns;
    std::optional<FileId> file_id;
    std::uint64_t size = 0;
    // Status-change time in ns (st_ctim): no program can set it, so a file rewritten with its
    // size and mtime put back, or a new file on a reused inode, differs here; it keys cached
    // content facts. Left out of ==: a rename or a link changes it, and a file moved to the
    // Trash is still the same file.
    std::optional<__int128> change_ns = std::nullopt;

    bool operator==(const FileIdentity& o) const {
        return mtime_ns == o.mtime_ns && file_id == o.file_id && size == o.size;
    }
};

// The identity of an open file; the error is the fstat failure as text.
Result<FileIdentity> file_identity(int fd);

struct GpsPosition {
    double lat = 0;
    double lon = 0;
    bool operator==(const GpsPosition&) const = default;
};

// Metadata of one file. The default record stands in for a file whose metadata cannot be read.
struct MediaMetadata {
    // Local wall-clock milliseconds counted as if that time were UTC since 1970.
    std::optional<std::int64_t> taken_at;
    // Minutes east of UTC; only when taken_at came from a date that carried an offset.
    std::optional<std::int32_t> tz_offset_min;
    std::optional<GpsPosition> gps;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> camera;
    // As displayed: already swapped for orientations 5 to 8; 0 when not found.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
    std::optional<std::vector<std::uint8_t>> embedded_jpeg;

    bool operator==(const MediaMetadata&) const = default;
};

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
    MediaKind kind = MediaKind::photo;
    bool keep_appearance = false;
    bool duplicate_recheck = false;
};

struct ScanJob {
    std::string folder_path;
    FileRecord record;
    std::int64_t folder_id = 0;
    bool is_new = false;
};

// Builds a job, refusing names that are not valid UTF-8: they would have to be stored lossily.
// The error text is the line the scan logs (with the "[scan] " tag) and counts as a failure.
Result<ScanJob> make_scan_job(std::string folder_path, FileRecord record, std::int64_t folder_id, bool is_new);

// "[scan] skipped a name that is not valid UTF-8: <path with bytes shown as \xNN>"
std::string non_utf8_name_line(std::string_view path);

struct QuickThumbnail {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t mean_rgb = 0;  // 0xRRGGBB
};

struct ScanBatchItem {
    FileRecord record;
    MediaMetadata metadata;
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
