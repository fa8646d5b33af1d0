// The options step of the start and the shared options state the commands work on.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/options/app_options.h"
#include "common/poison_mutex.h"
#include "common/result.h"

namespace kestil::app {

struct StartupOptions {
    AppOptions options;
    // "options.load_failed" in the locale in force before the loaded locale is applied.
    std::optional<std::string> warning;
};

// Reads options.db of the data directory and sets the process locale from the result.
// - No file (its metadata cannot be read): the defaults, no warning.
// - A stored record that loads: that record, no warning.
// - A stored record that does not load: the file is copied aside first (a "[startup] " line
//   names the copy), the record is what can still be read of it (defaults for the rest), and
//   the warning carries the load error. A later save therefore keeps everything the user had
//   that was readable, and the original bytes stay in the copy.
// Fails only with "loaded options must contain a supported locale", which the above never
// produces.
Result<StartupOptions> load_startup_options(const std::string& data_dir);

// What the option commands share with the rest of the application. One per process, owned
// by the application state; not movable.
struct OptionsState {
    OptionsState(std::string data_dir, const StartupOptions& start);

    const std::string data_dir;
    // The live record. Readers copy it under the lock; it is replaced only after a save.
    PoisonMutex<AppOptions> live;
    // Set at start when the stored options could not be loaded; cleared by set_app_options.
    PoisonMutex<std::optional<std::string>> load_warning;
    // enabled_extensions() of the live record; read by the scanner and photo_ids_under_roots.
    PoisonMutex<std::vector<std::string>> enabled_extensions;
    // detect_duplicates of the live record; read by the scanner when a scan starts.
    std::atomic<bool> detect_duplicates;
};

}  // namespace kestil::app
