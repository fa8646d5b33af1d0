// The batch stage of an export: the target folder opened (made when missing), then every source
// row exported into it at the same time on the data-parallel pool, photos rendered with their
// stored edit and rotation, videos handed to the video export. The photos in flight are bounded
// by their pictures' size (ExportSettings::decoded_budget), so memory stays bounded whatever the
// number and size of the photos. Progress is counted under one mutex and reported after each item,
// so reports arrive in increasing order of `done` and the last one has `done` equal to `total`.
// No database is touched here, and the media write gate is not held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "edit/export/export_metadata_mode.h"
#include "edit/export/export_sources.h"
#include "edit/export/export_staging.h"
#include "edit/model/edit.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::edit {

// Bytes the photos in flight hold at once, each charged from its file's header before it
// starts: a photo exported by rows its file, its rows and its JPEG (and a whole picture only
// where a turn needs one); a photo rendered whole the most its render and encoding hold at
// once (whole_export_bytes). With the rest of the program, an export stays within about half a
// gigabyte whatever the number and size of the photos, and photos by rows are small enough
// that every pool thread has one.
inline constexpr std::uint64_t kExportDecodedBudget = 384ull << 20;

struct ExportSettings {
    std::string folder;  // an absolute path; made with its missing parents
    std::uint32_t max = 0;  // long edge; 0: the rendered size
    std::int32_t quality = 85;
    ExportMetadataMode mode = ExportMetadataMode::keep;
    std::uint64_t decoded_budget = kExportDecodedBudget;
    // Where the batch records its folder while it runs (export_records.h); empty: no record.
    std::string records_dir;
};

struct ExportProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t failed = 0;
};

// Called with the counters' lock held; must not block for long. Failures are the sink's own.
using ExportProgressSink = std::function<void(const ExportProgress&)>;

struct ExportOutcome {
    std::uint64_t exported = 0;         // total minus the failures
    std::vector<std::string> failures;  // the read stage's, then the items' in row order
};

// Errors (nothing written, nothing reported): those of ExportFolder::open, or the translated
// `indexer.export_folder_not_writable` {path: DIR, error} when its private folder cannot be
// made. When the read stage left failures, one report with them comes before any item's.
Result<ExportOutcome> run_export_batch(const ExportSettings& settings, ExportSources sources,
                                       const ExportProgressSink& progress, const video::FfmpegTool& ff);

// One row: nothing on success, else "NAME: error" with the source's file name (lossy UTF-8).
// A JPEG photo whose edit the render applies by rows (crop and tone, or nothing) goes by rows
// (photo_rows_export.h); any other is rendered whole.
std::optional<std::string> export_item(const ExportSettings& settings, const ExportStaging& target,
                                       const store::media::RenderSource& row, const video::FfmpegTool& ff);

// The edit a row's stored text stands for; the default edit when there is none. A text the edit
// reader refuses (one from an older sidecar, say, over a list bound) fails the item with the
// reader's error in the translated `indexer.export_edit_unreadable`: exporting the photo without
// the edits the user sees would pass a wrong picture for a good one.
Result<Edit> stored_edit(const std::optional<std::string>& text);

}  // namespace kestil::edit
