// The options record as far as the start and the shell read it, with its defaults.
// The options subsystem replaces the loader with its own store; the record keeps
// at least these fields.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::app {

struct AppOptions {
    std::string locale = "ja";
    bool detect_duplicates = true;
};

AppOptions default_app_options();

// Reads the stored options from options.db. Until the options store exists this
// gives the defaults; an error carries a display text.
Result<AppOptions> load_app_options(const std::string& options_db_path);

// The options of the start: the stored record, or the defaults with a translated
// "options.load_failed" warning for the page when loading failed. A missing file is
// not a failure. The warning is built in the process locale as it stands.
struct StartOptions {
    AppOptions options;
    std::optional<std::string> warning;
};

using OptionsLoader = Result<AppOptions> (*)(const std::string& options_db_path);

StartOptions load_start_options(const std::string& options_db_path, OptionsLoader loader = load_app_options);

}  // namespace kestil::app
