// Writers of the shared event and reply records.
#include "app/events/payloads.h"

namespace kestil::app {

// Anything other than Scan becomes "watch", so a new kind needs its own branch here.
std::string_view word_of(ScanFailureKind v) { return v == ScanFailureKind::Scan ? "scan" : "watch"; }

// The switch has no default, which lets a compiler warn when a new phase has no word yet.
std::string_view word_of(ShutdownPhase v) {
    switch (v) {
        case ShutdownPhase::Idle: return "idle";
        case ShutdownPhase::Stopping: return "stopping";
        case ShutdownPhase::Saving: return "saving";
        case ShutdownPhase::Finished: return "finished";
        case ShutdownPhase::Error: return "error";
    }
    // Reached only for a value outside the listed phases; it is reported as an error, not as a
    // normal phase.
    return "error";
}

std::string_view word_of(WorkerPhase v) {
    switch (v) {
        case WorkerPhase::Running: return "running";
        case WorkerPhase::Pausing: return "pausing";
        case WorkerPhase::Paused: return "paused";
    }
    // Here the fallback for an unlisted value is "running", unlike the shutdown phases.
    return "running";
}

// The kind goes out as its word, so the page does not depend on the enum's numbers.
void write_scan_failure(JsonWriter& w, const ScanFailure& v) {
    w.begin_object().field("root", v.root).field("kind", word_of(v.kind)).field("message", v.message).end_object();
}

void write_shutdown_status(JsonWriter& w, const ShutdownStatus& v) {
    w.begin_object().field("phase", word_of(v.phase)).field("message", v.message).end_object();
}

// Adds one member to an object the caller has already opened, for example
// "import":{"phase":"paused"}.
void write_worker_phase(JsonWriter& w, std::string_view key, WorkerPhase phase) {
    w.key(key).begin_object().field("phase", word_of(phase)).end_object();
}

// Revision 4 with imports paused and thumbnails running gives
// {"revision":4,"import":{"phase":"paused"},"thumbnails":{"phase":"running"}}.
void write_worker_pause_status(JsonWriter& w, const WorkerPauseStatus& v) {
    w.begin_object().field("revision", v.revision);
    write_worker_phase(w, "import", v.import);
    write_worker_phase(w, "thumbnails", v.thumbnails);
    w.end_object();
}

void write_fast_index_status(JsonWriter& w, const FastIndexStatus& v) {
    w.begin_object()
        .field("available", v.available)
        .field("enabled", v.enabled)
        .field("enabling", v.enabling)
        .field("message", v.message)
        .end_object();
}

// Overload for this namespace's own DuplicateGroup. It writes the same keys in the same order as
// the one for duplicates::DuplicateGroup, so a change to the shape belongs in both.
void write_duplicate_groups(JsonWriter& w, const std::vector<DuplicateGroup>& groups) {
    w.begin_array();
    for (const auto& g : groups) {
        w.begin_object().field("keep_id", g.keep_id).key("items").begin_array();
        for (const auto& i : g.items) {
            w.begin_object()
                .field("id", i.id)
                .field("filename", i.filename)
                .field("folder", i.folder)
                .field("path", i.path)
                .field("kind", i.kind)
                .field("size", i.size)
                .field("has_annotations", i.has_annotations)
                .end_object();
        }
        w.end_array().end_object();
    }
    w.end_array();
}

// Writes the "failed" key as well as the array, so it needs an open object. With no failures the
// key is still there, with an empty array.
void write_failed_items(JsonWriter& w, const std::vector<FailedItem>& items) {
    w.key("failed").begin_array();
    for (const auto& i : items)
        w.begin_object().field("id", i.id).field("message", i.message).field("alreadyTrashed", i.already_trashed).end_object();
    w.end_array();
}

// Writes only the array, so it can be a whole reply or the value of a key. The status goes out as
// a word, while the score stays a number.
void write_auto_tag_list(JsonWriter& w, const std::vector<AutoTagListItem>& items) {
    w.begin_array();
    for (const auto& i : items) {
        w.begin_object()
            .field("media_id", i.media_id)
            .field("concept_id", i.concept_id)
            .field("label", i.label)
            .field("score", i.score)
            .field("status", word_of(i.status))
            .end_object();
    }
    w.end_array();
}

// Puts the same list under a key inside an object the caller has opened and must close, which
// keeps both uses in one format.
void write_media_auto_tags_field(JsonWriter& w, const std::vector<AutoTagListItem>& items) {
    w.key("auto_tags");
    write_auto_tag_list(w, items);
}

}  // namespace kestil::app
