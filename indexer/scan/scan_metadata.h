// The per-file step of a scan's CPU stage: a FileJob becomes the ScanBatchItem that is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "media/metadata/media_metadata.h"
#include "indexer/scan/scan_file_record.h"

namespace kestil::indexer {

// Makes the quick thumbnail from a JPEG embedded in the EXIF block and the photo's orientation
// (the thumbnail code's decode-toward-256-pixels and encode); empty on failure.
using QuickThumbnailMaker =
    std::function<std::optional<QuickThumbnail>(std::span<const std::uint8_t> jpeg, std::uint16_t orientation)>;

struct ExtractedItem {
    ScanBatchItem item;
    std::optional<media::MetadataTimings> timings;  // only with the stage-timing switch
};

// Never fails: unreadable metadata becomes the default record. Without a maker no quick
// thumbnail is made.
ExtractedItem extract_scan_metadata(const FileJob& job, bool stage_timing,
                                    const QuickThumbnailMaker& make_quick_thumbnail = {});

// The item for metadata read elsewhere (the read pipeline reads heads on its own threads);
// adds the quick thumbnail and the folder name. `embedded_thumb_ns`, when given, receives the
// time of the quick thumbnail step.
ScanBatchItem build_scan_batch_item(const FileJob& job, media::MediaMetadata metadata,
                                    const QuickThumbnailMaker& make_quick_thumbnail,
                                    std::uint64_t* embedded_thumb_ns = nullptr);

// The last component of a folder path, or the whole path when it has none ("/").
std::string folder_display_name(std::string_view folder_path);

}  // namespace kestil::indexer
