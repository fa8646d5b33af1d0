// The batch stage of a scan: one batch of files is read (metadata and quick thumbnails, in
// parallel), stored, counted and reported. Plain JPEG batches may instead go through a small
// pipeline of I/O threads feeding four parsers, when a measurement override asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_pool.h"
#include "library/sqlite.h"

namespace kestil::indexer {

struct BatchContext {
    const ScanControl& control;
    bool stage_timing = false;
    std::optional<int> io_workers;  // the read-pipeline override, 1 to 32
    ScanWorkerPool* pool = nullptr;
    MediaBatchWriter& writer;
    std::uint64_t& done;
    std::uint64_t total = 0;
    Stats& stats;
    const ScanHooks& hooks;
};

// Reads the jobs' metadata in parallel, results in job order.
std::vector<ExtractedItem> extract_in_parallel(ScanWorkerPool* pool, const std::vector<FileJob>& jobs,
                                               bool stage_timing, const QuickThumbnailMaker& maker);

// True when every job may go through the read pipeline: JPEG photos with nothing to keep and no
// duplicate link.
bool batch_fits_read_pipeline(const std::vector<FileJob>& batch);

ScanStatus scan_fan_out(BatchContext& context, std::vector<FileJob> batch);

// Hands the stored batch to the scan's one sink (on_batch: progress and thumbnail queueing).
void report_stored_batch(const ScanHooks& hooks, ScanBatchReport report);

}  // namespace kestil::indexer
