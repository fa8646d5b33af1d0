// The review job: every managed media row is found on disk, files are narrowed by size and by the
// head-and-tail fingerprint, and each duplicate is proved by a full byte comparison. Its whole
// effect is on DuplicateReviewState: the counters it publishes while it runs, and its end.
//
// Files of a size that no other managed file has are never opened. The files that share a size
// are fingerprinted, then compared within each (size, fingerprint) key; keys are independent, so
// with `workers` above 1 the fingerprints and the keys are spread over that many threads. Each key
// still takes its files in ascending id, so the groups are those of a one-thread run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "indexer/duplicates/fingerprint_cache.h"
#include "indexer/duplicates/review_state.h"

namespace kestil::duplicates {

struct DetectionSetup {
    std::string library_db;
    // Fingerprints of unchanged files are taken from here and new ones stored; null: none kept.
    std::shared_ptr<FingerprintCache> fingerprints;
    unsigned workers = 1;
    // Tests: after the rows were read and `total` published, before any file is fingerprinted.
    std::function<void()> after_row_pass;
};

// Runs to its end on the calling thread and records that end (done, idle after a cancellation,
// error after a failure, an exception included) with `busy` cleared.
void run_duplicate_detection(const DetectionSetup& setup, std::shared_ptr<CancelFlag> cancel,
                             std::shared_ptr<DuplicateReviewState> state);

// How many threads the application gives the job: half the processors, at most four.
unsigned default_detection_workers();

}  // namespace kestil::duplicates
