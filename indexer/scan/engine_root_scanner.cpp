// One scanner job through the scan engine.
#include "indexer/scan/engine_root_scanner.h"

#include <limits>
#include <utility>

#include "indexer/roots/root_store.h"

namespace kestil::indexer {

namespace {

std::uint64_t clamp_ms(unsigned __int128 v) {
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    return v > top ? top : static_cast<std::uint64_t>(v);
}

scan::StageTimings to_stage_timings(const StageTimes& t) {
    scan::StageTimings s;
    s.enumerate_wall_ns = t.enumerate_wall_ns;
    s.file_metadata_task_ns = t.file_metadata_task_ns;
    s.directory_sort_wall_ns = t.directory_sort_wall_ns;
    s.reconcile_wall_ns = t.reconcile_wall_ns;
    s.open_read_task_ns = t.open_read_task_ns;
    s.photo_metadata_parse_task_ns = t.photo_metadata_parse_task_ns;
    s.video_metadata_read_parse_task_ns = t.video_metadata_read_parse_task_ns;
    s.embedded_thumb_task_ns = t.embedded_thumb_task_ns;
    s.read_compute_wall_ns = t.read_compute_wall_ns;
    s.db_batch_write_wall_ns = t.db_batch_write_wall_ns;
    s.sidecar_wall_ns = t.sidecar_wall_ns;
    s.sort_cleanup_wall_ns = t.sort_cleanup_wall_ns;
    s.metadata_bytes_read = t.metadata_bytes_read;
    s.prefetch_limit_files = t.prefetch_limit_files;
    s.prefetch_limit_bytes = t.prefetch_limit_bytes;
    return s;
}

}  // namespace

scan::ScanTotals to_scan_totals(const Stats& stats) {
    scan::ScanTotals t;
    t.folders = stats.folders;
    t.files = stats.files;
    t.updated = stats.updated;
    t.removed = stats.removed;
    t.quick_thumbs = stats.quick_thumbs;
    t.sidecars = stats.sidecars;
    t.walk_ms = clamp_ms(stats.walk_ms);
    t.total_ms = clamp_ms(stats.total_ms);
    t.enumeration_source = stats.enumeration_source;
    t.fallback_reason = stats.fallback_reason;
    t.stages = to_stage_timings(stats.stages);
    return t;
}

scan::BatchProgress to_batch_progress(const ScanBatchReport& report) {
    scan::BatchProgress b;
    b.added.reserve(report.added.size());
    for (const auto& a : report.added) b.added.push_back(scan::AddedFile{a.folder_name, a.filename, a.media_id});
    b.ids = report.ids;
    b.done = report.done;
    b.total = report.total;
    return b;
}

EngineRootScanner::EngineRootScanner(EngineRootScannerSetup setup) : setup_(std::move(setup)) {
    if (!setup_.load_roots) setup_.load_roots = [](const db::DataPaths& p) { return roots::load_roots(p); };
}

Result<scan::ScanTotals> EngineRootScanner::scan_root(const scan::RootScanJob& job, const scan::BatchCallback& on_batch) {
    auto root_list = setup_.load_roots(setup_.paths);
    if (!root_list) return err("could not load the roots: " + root_list.error());

    ScanInputs inputs;
    inputs.directory = job.root;
    inputs.roots = std::move(root_list).value();
    inputs.candidates = job.candidates;
    inputs.options.enabled_extensions = job.enabled_extensions;
    inputs.options.detect_duplicates = job.detect_duplicates;

    ScanControl control;
    if (job.cancel) {
        // Shares no ownership: the scanner keeps its stop flag alive across the call, and the
        // engine only reads it (the control's flag type is writable for its own tests).
        control.cancel_flag =
            std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), const_cast<std::atomic<bool>*>(job.cancel));
    }
    control.pause_gate = setup_.pause_gate;

    ScanHooks hooks = setup_.hooks;
    hooks.thumbnails = nullptr;
    hooks.on_batch = [&on_batch](const ScanBatchReport& report) {
        if (on_batch) on_batch(to_batch_progress(report));
    };
    auto result = scan_root_entry(setup_.paths, inputs, control, hooks, setup_.seams);
    if (!result) return err(result.error().display());
    return to_scan_totals(result.value());
}

}  // namespace kestil::indexer
