// Starting and stopping the watcher, the debouncer and the scanner thread.
#include "app/scanning/scan_services.h"

#include <cstdio>

#include "common/diagnostic_line.h"
#include "common/i18n.h"

namespace kestil::app {

// Builds the chain from folder watcher through debouncer to scanner thread and takes it down
// again. Changes seen by the watcher reach the debouncer over the watch channel, and the debouncer
// passes its findings to the scanner over the scanner channel, which also carries Stop. Both
// threads use raw pointers, so the debouncer must be joined before this object goes, while the
// scanner thread holds shared ownership of what it uses.
std::string watch_failure_message(const std::string& error) {
    return i18n::tr("app.watch_start_failed", {{"error", error}});
}

std::unique_ptr<ScanServices> ScanServices::start(ScanServicesSetup setup) {
    std::unique_ptr<ScanServices> s(new ScanServices());
    s->diagnostic_ = setup.diagnostic ? setup.diagnostic
                                      : [](const std::string& line) { diagnostic_line(line); };
    s->root_scanner_ = std::move(setup.root_scanner);
    s->events_ = std::move(setup.events);
    scan::FastIndexAccess* fast_index = setup.fast_index;
    if (!fast_index) {
        s->own_fast_index_ = std::make_shared<scan::NoFastIndex>();
        fast_index = s->own_fast_index_.get();
    }

    auto [watch_tx, watch_rx] = watch::make_watch_channel();
    std::string watcher_error;
    auto watcher = watch::FolderWatcher::create(std::move(watch_tx), std::move(setup.inotify));
    if (watcher) {
        s->watcher_ = std::move(watcher).value();
    } else {
        watcher_error = watcher.error();
        s->diagnostic_("[watch] " + watcher_error);
        // The root is empty because the failure concerns the watcher as a whole, not one folder.
        s->events_->scan_failure("", scan::ScanFailureKind::Watch, watch_failure_message(watcher_error));
    }
    s->watch_events_ = std::make_unique<watch::WatchReceiver>(std::move(watch_rx));

    scan::DebouncerOptions options;
    options.timing = setup.debounce;
    scan::ScanEvents* events = s->events_.get();
    auto diagnostic = s->diagnostic_;
    options.on_watch_error = [events, diagnostic](const watch::WatchError& e) {
        diagnostic(e.root.empty() ? "[watch] " + e.message : "[watch] " + e.root + ": " + e.message);
        events->scan_failure(e.root, scan::ScanFailureKind::Watch, watch_failure_message(e.message));
    };
    {
        // These point into the heap object behind the unique_ptr, so they stay valid when the
        // caller moves the pointer. stop_watching() joins the thread before the members are
        // destroyed.
        watch::WatchReceiver* rx = s->watch_events_.get();
        std::atomic<bool>* stop = &s->debouncer_stop_;
        s->debouncer_ = ServiceThread([rx, tx = setup.sender, stop, options]() mutable {
            scan::debounce_changed_paths(*rx, std::move(tx), *stop, std::move(options));
        });
    }

    scan::ScannerContext ctx;
    ctx.paths = setup.paths;
    ctx.scanner = s->root_scanner_.get();
    ctx.events = events;
    ctx.watcher = s->watcher_.get();
    // The scanner gets a null watcher together with this text; when the watcher runs, the text is
    // empty.
    ctx.watcher_error = watcher_error.empty() ? std::string() : "the folder watcher is not running: " + watcher_error;
    ctx.stop = setup.stop;
    ctx.scan_active = setup.scan_active;
    ctx.bump_pause_revision = std::move(setup.bump_pause_revision);
    ctx.enabled_extensions = setup.enabled_extensions;
    ctx.detect_duplicates = setup.detect_duplicates;
    ctx.scan_requests = setup.scan_requests;
    ctx.fast_index = fast_index;
    ctx.thumbnails = std::move(setup.thumbnails);
    ctx.faces = std::move(setup.faces);
    ctx.diagnostic = s->diagnostic_;
    ctx.stage_timing = setup.stage_timing;
    // A copy, because the debouncer already holds a sender of its own; this one serves
    // stop_scanner().
    s->stop_sender_ = setup.sender;
    // What the context points to stays alive with the thread, whoever lets go of it first.
    struct Owned {
        std::shared_ptr<scan::NoFastIndex> fast_index;
        std::shared_ptr<scan::RootScanner> root_scanner;
        std::shared_ptr<scan::ScanEvents> events;
        std::shared_ptr<watch::FolderWatcher> watcher;
        std::shared_ptr<const void> keep_alive;
    };
    // Shares ownership of the objects behind the raw pointers in ctx. The thread never reads it;
    // capturing it is enough to keep them alive, even after this object is gone.
    auto owned = std::make_shared<Owned>(
        Owned{s->own_fast_index_, s->root_scanner_, s->events_, s->watcher_, std::move(setup.keep_alive)});
    s->scanner_ = ServiceThread([rx = std::make_shared<scan::ScannerReceiver>(std::move(setup.receiver)),
                                 ctx = std::move(ctx), owned = std::move(owned)]() mutable {
        scan::scanner_thread_main(std::move(*rx), std::move(ctx));
    });
    return s;
}

ServiceThread ScanServices::release_scanner_thread() { return std::move(scanner_); }

Status ScanServices::stop_scanner() {
    if (scanner_stopped_) return {};
    // Set before the join, so a later call, such as the destructor's, returns success and does not
    // report the same abnormal end twice.
    scanner_stopped_ = true;
    (void)stop_sender_.send(scan::Stop{});
    stop_sender_ = scan::ScannerSender();
    return scanner_.join();
}

void ScanServices::stop_watching() {
    // Must come before the join, since the flag is what tells the debouncer to leave its loop.
    debouncer_stop_.store(true);
    (void)debouncer_.join();
    // Drops this object's share only. A scanner thread that was released and still runs holds
    // another, so the watcher closes when the last one goes.
    watcher_.reset();
}

ScanServices::~ScanServices() {
    Status stopped = stop_scanner();
    // A destructor cannot return the error, so it goes to the diagnostic line.
    if (!stopped) diagnostic_("[scan] the scanner thread ended abnormally: " + stopped.error());
    stop_watching();
}

}  // namespace kestil::app
