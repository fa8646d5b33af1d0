// What the scanner thread needs of the scan engine: "scan this root (or directory) now", with
// its per-batch progress and its statistics. The engine is connected through RootScanner, so the
// scanner thread and its tests do not depend on how a scan is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/scan/scan_candidate.h"
#include "indexer/scan/scan_control.h"

namespace kestil::scan {

// One scan as the scanner thread asks for it.
struct RootScanJob {
    std::string root;  // a registered root, or a changed directory below one
    // The fast index's candidates; none: walk the directory tree.
    std::optional<CandidateList> candidates;
    bool detect_duplicates = false;
    std::vector<std::string> enabled_extensions;  // lower-case
    // The shutdown stop flag: once set, the scan must end as cancelled at its next check. The
    // engine also holds the import pause gate, which the scanner thread does not see.
    const std::atomic<bool>* cancel = nullptr;
};

// The engine's own records: the scanner thread reports them as the engine fills them.
using AddedFile = indexer::AddedMedia;
using BatchProgress = indexer::ScanBatchReport;
using BatchCallback = indexer::BatchCallback;
using StageTimings = indexer::StageTimes;
using ScanTotals = indexer::Stats;

// Why a scan failed: the error's message followed by its causes, joined by ": ", and whether the
// disk holding the root is away (the scan read and removed nothing; the root waits for its disk).
struct RootScanError {
    RootScanError(std::string text, bool away = false) : message(std::move(text)), disk_away(away) {}
    RootScanError(const char* text) : message(text) {}
    std::string message;
    bool disk_away = false;
};
using RootScanResult = Result<ScanTotals, RootScanError>;

class RootScanner {
public:
    virtual ~RootScanner() = default;
    // Scans `job.root` to the end, calling `on_batch` after each stored batch (one call at a time,
    // on any thread). A cancelled scan fails with "scan cancelled".
    virtual RootScanResult scan_root(const RootScanJob& job, const BatchCallback& on_batch) = 0;
};

// A RootScanner made of one function.
class FunctionRootScanner final : public RootScanner {
public:
    using Fn = std::function<RootScanResult(const RootScanJob&, const BatchCallback&)>;
    explicit FunctionRootScanner(Fn fn) : fn_(std::move(fn)) {}
    RootScanResult scan_root(const RootScanJob& job, const BatchCallback& on_batch) override {
        return fn_(job, on_batch);
    }

private:
    Fn fn_;
};

}  // namespace kestil::scan
