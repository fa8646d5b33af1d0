// extract_scan_metadata and the batch item it builds.
#include "indexer/scan/scan_metadata.h"

#include <chrono>

#include "common/path_key.h"

namespace kestil::indexer {

// Turns a file job into the item a scan stores: the metadata is read from the joined path, then
// combined with the job's record, its folder's display name and, where possible, a quick
// thumbnail. Timed and untimed reads differ in how they fetch metadata and both end in the same
// item builder.
std::string folder_display_name(std::string_view folder_path) {
    std::string name = file_name(folder_path);
    if (name.empty() || name == "/") return std::string(folder_path);
    return name;
}

ScanBatchItem build_scan_batch_item(const FileJob& job, media::MediaMetadata metadata,
                                    const QuickThumbnailMaker& make_quick_thumbnail,
                                    std::uint64_t* embedded_thumb_ns) {
    ScanBatchItem item;
    const auto start = std::chrono::steady_clock::now();
    // A record already marked as a duplicate of another path gets no quick thumbnail, even when it
    // embeds a JPEG.
    if (!job.record.duplicate_of_path && metadata.embedded_jpeg && make_quick_thumbnail)
        item.quick_thumbnail = make_quick_thumbnail(*metadata.embedded_jpeg, metadata.orientation);
    // Without an embedded JPEG the caller's counter is left untouched, not set to zero.
    if (embedded_thumb_ns && metadata.embedded_jpeg) {
        *embedded_thumb_ns = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    item.record = job.record;
    // Must come after the thumbnail step, which reads the embedded JPEG out of this object.
    item.metadata = std::move(metadata);
    item.folder_name = folder_display_name(job.folder_path);
    item.folder_id = job.folder_id;
    item.is_new = job.is_new;
    item.keep_appearance = job.record.keep_appearance;
    return item;
}

ExtractedItem extract_scan_metadata(const FileJob& job, bool stage_timing,
                                    const QuickThumbnailMaker& make_quick_thumbnail) {
    const std::string path = join_path(job.folder_path, job.record.filename);
    const bool is_video = job.record.kind == media::MediaKind::video;
    ExtractedItem out;
    if (stage_timing) {
        media::TimedMetadata timed = media::read_media_metadata_timed(path, is_video);
        // A failed read yields default metadata, so the file still becomes an item.
        media::MediaMetadata m = timed.metadata.ok() ? std::move(timed.metadata).value() : media::MediaMetadata{};
        out.timings = timed.timings;
        // The timings are stored first because the builder writes the thumbnail time straight into
        // them through this pointer.
        out.item = build_scan_batch_item(job, std::move(m), make_quick_thumbnail, &out.timings->embedded_thumb_task_ns);
    } else {
        auto read = media::read_media_metadata(path, is_video);
        media::MediaMetadata m = read.ok() ? std::move(read).value() : media::MediaMetadata{};
        out.item = build_scan_batch_item(job, std::move(m), make_quick_thumbnail);
    }
    return out;
}

}  // namespace kestil::indexer
