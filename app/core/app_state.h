// The shared record through which commands reach the running application. Built once
// at the end of the set-up and never replaced; members that threads share are shared
// objects with their own locks. Later subsystems add their runtime records here.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/options/option_commands.h"
#include "app/options/startup_options.h"
#include "app/core/data_dir.h"
#include "app/core/roots_source.h"
#include "app/core/service_records.h"
#include "indexer/roots/roots_entry.h"
#include "indexer/scan/scan_entry.h"
#include "common/poison_mutex.h"
#include "platform/desktop/opener.h"

namespace kestil::app {

// Where the scroll benchmark appends its results, relative to the current directory.
inline constexpr const char* kReportResultsFile = "../../bench/data/scroll-results.txt";

struct AppStateInit {
    std::string data_dir;
    std::optional<TestPaths> test_paths;
    StartupOptions startup_options;  // the options of the start, with the load warning
    bool bench = false;                         // ORMELA_BENCH was present at start
    bool interactive_throttle_enabled = false;  // ORMELA_PERF_INTERACTIVE_WORKERS was present
    RootsLoader load_roots = roots::load_roots;
    // Requests a scan of each root through the scanner channel (set_app_options' rescan);
    // empty: the set-up connects it to the application's scan requests.
    std::function<void(const std::vector<RescanRoot>&)> request_scans;
    std::string report_file = kReportResultsFile;
    // Opens files and folders on the desktop; the system's own when not given.
    std::shared_ptr<platform::DesktopOpener> desktop_opener;
};

// The service records are a base so commands reach them as `state.thumbnails` and a
// thread copies them all with one slice (`ServiceRecords mine = state;`).
struct AppState : ServiceRecords {
    explicit AppState(AppStateInit init, ServiceRecords records = {})
        : ServiceRecords(std::move(records)),
          data_dir(std::move(init.data_dir)),
          test_paths(std::move(init.test_paths)),
          bench(init.bench),
          interactive_throttle_enabled(init.interactive_throttle_enabled),
          load_roots(std::move(init.load_roots)),
          request_scans(std::move(init.request_scans)),
          report_file(std::move(init.report_file)),
          desktop_opener(init.desktop_opener ? std::move(init.desktop_opener)
                                             : std::shared_ptr<platform::DesktopOpener>(
                                                   platform::make_desktop_opener())),
          options(options_of(*this, init)) {
        if (!scan_requests)
            scan_requests = std::make_shared<scan::ScanRequestState>(scan::once_scan_journal_path(data_dir),
                                                                     scan::RootKeySet{});
    }
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Never change after start; read without a lock.
    const std::string data_dir;
    const std::optional<TestPaths> test_paths;
    const bool bench;
    const bool interactive_throttle_enabled;
    const RootsLoader load_roots;
    const std::function<void(const std::vector<RescanRoot>&)> request_scans;
    const std::string report_file;
    const std::shared_ptr<platform::DesktopOpener> desktop_opener;

    // The live options; the same object as `options_state`, which threads share.
    OptionsState& options;

private:
    static OptionsState& options_of(AppState& self, const AppStateInit& init) {
        if (!self.options_state) self.options_state = std::make_shared<OptionsState>(self.data_dir, init.startup_options);
        return *self.options_state;
    }
};

}  // namespace kestil::app
