// The JSON records that events carry and that several command replies share. Each is
// written compactly with its members in the order declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/args/enum_words.h"
#include "common/json_writer.h"
#include "indexer/duplicates/duplicates_entry.h"

namespace kestil::app {

enum class ScanFailureKind : unsigned char { Scan, Watch };

struct ScanFailure {
    std::string root;  // or the roots concerned, joined with the locale's list separator
    ScanFailureKind kind = ScanFailureKind::Scan;
    std::string message;
};

enum class ShutdownPhase : unsigned char { Idle, Stopping, Saving, Finished, Error };

struct ShutdownStatus {
    ShutdownPhase phase = ShutdownPhase::Idle;
    std::optional<std::string> message;
};

enum class WorkerPhase : unsigned char { Running, Pausing, Paused };

struct WorkerPauseStatus {
    std::uint64_t revision = 0;
    WorkerPhase import = WorkerPhase::Running;
    WorkerPhase thumbnails = WorkerPhase::Running;
};

struct FastIndexStatus {
    bool available = false;
    bool enabled = false;
    bool enabling = false;
    std::optional<std::string> message;
};

struct DuplicateItem {
    std::int64_t id = 0;
    std::string filename;
    std::string folder;
    std::string path;
    std::int32_t kind = 0;  // 0 photo, 1 video
    std::int64_t size = 0;
    bool has_annotations = false;
};

struct DuplicateGroup {
    std::int64_t keep_id = 0;
    std::vector<DuplicateItem> items;
};

struct AutoTagListItem {
    std::int64_t media_id = 0;
    std::string concept_id;
    std::string label;
    float score = 0;
    ReviewStatus status = ReviewStatus::Suggested;
};

// The failed item of the removal commands, as the duplicate code makes it.
using FailedItem = duplicates::FailedItem;

std::string_view word_of(ScanFailureKind v);
std::string_view word_of(ShutdownPhase v);
std::string_view word_of(WorkerPhase v);

void write_scan_failure(JsonWriter& w, const ScanFailure& v);
void write_shutdown_status(JsonWriter& w, const ShutdownStatus& v);
// One member: the key, then {"phase":"..."}.
void write_worker_phase(JsonWriter& w, std::string_view key, WorkerPhase phase);
void write_worker_pause_status(JsonWriter& w, const WorkerPauseStatus& v);
void write_fast_index_status(JsonWriter& w, const FastIndexStatus& v);
void write_duplicate_groups(JsonWriter& w, const std::vector<DuplicateGroup>& groups);
// The member "failed" of an object being written.
void write_failed_items(JsonWriter& w, const std::vector<FailedItem>& items);
void write_auto_tag_list(JsonWriter& w, const std::vector<AutoTagListItem>& items);
// The member "auto_tags" of an object being written.
void write_media_auto_tags_field(JsonWriter& w, const std::vector<AutoTagListItem>& items);

// Whole-value forms of the writers above.
template <class T, class F>
std::string to_json(const T& v, F writer) {
    JsonWriter w;
    writer(w, v);
    return w.take();
}

}  // namespace kestil::app
