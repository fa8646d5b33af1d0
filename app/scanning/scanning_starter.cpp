// Wiring the scanning services to the application's records.
#include "app/scanning/scanning_starter.h"

#include <cstdio>
#include <utility>

#include "app/core/environment.h"
#include "app/core/thumbnail_lifecycle.h"
#include "app/fast_index/app_fast_index.h"
#include "app/options/startup_options.h"
#include "app/scanning/hub_scan_events.h"
#include "app/scanning/scan_services.h"
#include "app/scanning/scanner_face_hooks.h"
#include "app/scanning/sidecar_side_imports.h"
#include "indexer/duplicates/duplicates_entry.h"
#include "indexer/scan/scan_entry.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

namespace {

// The debouncer reports watch failures through the records too, so it holds them as well.
class RunningWatch final : public ScanWatching {
public:
    RunningWatch(std::shared_ptr<const void> records, std::unique_ptr<ScanServices> services)
        : records_(std::move(records)), services_(std::move(services)) {}
    void stop() override { services_->stop_watching(); }

private:
    std::shared_ptr<const void> records_;  // declared first: outlives the services
    std::unique_ptr<ScanServices> services_;
};

// The records the scanner's context points into; the scanner thread holds them while it runs.
struct ScannerRecords {
    AppHandle app;
    PauseRecords pause;
    std::shared_ptr<OptionsState> options;
    std::shared_ptr<scan::ScanRequestState> scan_requests;
    std::shared_ptr<AppFastIndex> fast_index;  // null: the services keep their own stand-in
};

}  // namespace

StartedScanning start_scan_services(ScannerInputs in) {
    auto records = std::make_shared<ScannerRecords>(ScannerRecords{
        in.app, in.pause, in.options, in.scan_requests,
        in.fast_index ? std::make_shared<AppFastIndex>(in.fast_index, in.line) : nullptr});

    indexer::EngineRootScannerSetup engine;
    engine.paths = in.paths;
    engine.pause_gate = in.pause.gate;
    // The scan's worker plan and stage timing come from the environment record of the start.
    engine.seams.env = process_env;
    engine.hooks.sidecar_imports = std::make_shared<ScanSidecarImports>();
    engine.hooks.duplicates = duplicates::default_scan_duplicate_service();

    ScanServicesSetup setup;
    setup.paths = in.paths;
    setup.receiver = std::move(in.receiver);
    setup.sender = std::move(in.sender);
    setup.root_scanner = std::make_shared<indexer::EngineRootScanner>(std::move(engine));
    setup.events = std::make_shared<HubScanEvents>(*records->app.events);
    // The shutdown's stop of the import gate is the scanner's stop flag and every scan's cancel.
    setup.stop = &records->pause.gate->stopped;
    setup.scan_active = records->pause.scan_running.get();
    setup.bump_pause_revision = [records = records.get()] {
        bump_worker_pause_revision(records->pause, *records->app.events);
    };
    setup.enabled_extensions = &records->options->enabled_extensions;
    setup.detect_duplicates = &records->options->detect_duplicates;
    setup.scan_requests = records->scan_requests.get();
    setup.fast_index = records->fast_index.get();
    // After each stored batch the new media are queued, after each scan every missing thumbnail,
    // and the two cache clearings run here, between scans.
    setup.thumbnails = thumbs::scanner_thumbnail_hooks(in.thumbnails ? in.thumbnails->builder() : nullptr);
    // After each scan, a face run when detection is on and the user has not stopped it.
    setup.faces = scanner_face_hooks(in.faces);
    setup.inotify = std::move(in.inotify);
    setup.diagnostic = in.line;
    setup.stage_timing = in.stage_timing;
    setup.keep_alive = records;

    auto services = ScanServices::start(std::move(setup));
    StartedScanning started;
    started.scanner = services->release_scanner_thread();
    started.watching = std::make_shared<RunningWatch>(records, std::move(services));
    return started;
}

}  // namespace kestil::app
