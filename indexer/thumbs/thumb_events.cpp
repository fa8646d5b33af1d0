// Payloads of the thumbnail events, written with the members in the order the page reads them.
#include "indexer/thumbs/thumb_events.h"

#include "common/json_writer.h"
#include "common/path_key.h"

namespace kestil::thumbs {

// Builds the JSON text of the event payloads and, for video progress, sends it too. The payload
// functions use only their arguments and touch no shared state, and ids are written in the order
// given, duplicates included.
std::string_view video_phase_word(VideoPhase phase) {
    switch (phase) {
        case VideoPhase::Generating: return "generating";
        case VideoPhase::PreviewReady: return "previewReady";
        case VideoPhase::Failed: return "failed";
        case VideoPhase::Stored: return "stored";
    }
    // Reached only by a value outside the enum, which is then reported as a failure.
    return "failed";
}

std::string video_progress_payload(std::string_view path, std::int64_t media_id, VideoPhase phase) {
    std::string name = file_name(path);
    // When file_name finds no last component, the whole path stands in, so the name is empty only
    // for an empty path.
    if (name.empty()) name = std::string(path);
    JsonWriter w;
    w.begin_object().field("id", media_id).field("filename", name).field("phase", video_phase_word(phase)).end_object();
    return w.take();
}

void emit_video_thumbnail_progress(const EventEmitter& emit, std::string_view path, std::int64_t media_id,
                                   VideoPhase phase) {
    if (emit) emit(kVideoThumbnailProgress, video_progress_payload(path, media_id, phase));
}

std::string thumbs_ready_payload(std::span<const std::int64_t> ids, bool relayout) {
    JsonWriter w;
    w.begin_object().key("ids").begin_array();
    // With no ids the array is still written, as "ids":[].
    for (auto id : ids) w.integer(id);
    w.end_array().field("relayout", relayout).end_object();
    return w.take();
}

std::string folder_cache_cleared_payload(std::int64_t folder_id, std::span<const std::int64_t> ids) {
    JsonWriter w;
    w.begin_object().field("folder_id", folder_id).key("ids").begin_array();
    for (auto id : ids) w.integer(id);
    w.end_array().end_object();
    return w.take();
}

}  // namespace kestil::thumbs
