// JSON forms of the scanner's event payloads.
#include "indexer/scan/scan_events.h"

#include "common/json_writer.h"

namespace kestil::scan {

// Each function here turns one event into a single JSON object through its own local writer; the
// order of the chained calls sets the member order, so it must match the order given in the
// header.
std::string scan_progress_json(const ScanProgressEvent& e) {
    JsonWriter w;
    w.begin_object()
        .field("root", e.root)
        .field("done", e.done)
        .field("total", e.total)
        .field("finished", e.finished)
        .field("error", e.error)
        .end_object();
    return w.take();
}

std::string scan_file_added_json(const ScanFileAddedEvent& e) {
    JsonWriter w;
    // The flags and the error are passed on as given; keeping them consistent is up to the caller.
    w.begin_object()
        .field("root", e.root)
        .field("folder_name", e.folder_name)
        .field("filename", e.filename)
        .field("media_id", e.media_id)
        .field("added_count", e.added_count)
        .field("finished", e.finished)
        .field("failed", e.failed)
        .field("error", e.error)
        .end_object();
    return w.take();
}

std::string thumbnail_folder_cache_cleared_json(std::int64_t folder_id, const std::vector<std::int64_t>& ids) {
    JsonWriter w;
    // The array stays open across the loop, so folder 7 with ids 3 and 5 gives [3,5], and no ids
    // still give an empty array.
    w.begin_object().field("folder_id", folder_id).key("ids").begin_array();
    for (auto id : ids) w.integer(id);
    w.end_array().end_object();
    return w.take();
}

}  // namespace kestil::scan
