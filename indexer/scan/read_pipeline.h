// The batch stage of a scan: one batch of files is read (metadata and quick thumbnails, in
// parallel), stored and reported; what it stored and the time it took are handed back. Plain JPEG
// batches may instead go through a small pipeline of I/O threads feeding four parsers, when a
// measurement override asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_pool.h"
#include "indexer/scan/scan_run.h"

namespace kestil::indexer {

// What one stored batch adds to the scan's figures. The stage times are set with stage timing on.
struct BatchStored {
    std::uint64_t quick_thumbs = 0;
    StageTimes times;  // the read, parse, thumbnail, read-compute and write times
};

// Reads the jobs' metadata in parallel, results in job order.
std::vector<ExtractedItem> extract_in_parallel(ScanWorkerPool* pool, const std::vector<FileJob>& jobs,
                                               bool stage_timing, const QuickThumbnailMaker& maker);

// True when every job may go through the read pipeline: JPEG photos with nothing to keep and no
// duplicate link.
bool batch_fits_read_pipeline(const std::vector<FileJob>& batch);

// Reads and stores `batch`, then reports it with the run's progress out of `total`.
ScanResult<BatchStored> scan_fan_out(ScanRun& run, std::vector<FileJob> batch, std::uint64_t total);

// Adds a batch's times to the scan's.
void add_batch_times(StageTimes& scan, const StageTimes& batch);

// Hands the stored batch to the scan's one sink (on_batch: progress and thumbnail queueing).
void report_stored_batch(const ScanHooks& hooks, ScanBatchReport report);

}  // namespace kestil::indexer
