// Default options, the stand-in loader, and the options of the start.
#include "app/app_options.h"

#include <sys/stat.h>

#include "library/i18n.h"

namespace kestil::app {

// Settles the options for the start: with no database file the defaults apply silently, otherwise
// the loader decides, and its error becomes the defaults plus a warning.
AppOptions default_app_options() { return AppOptions{}; }

Result<AppOptions> load_app_options(const std::string&) { return default_app_options(); }

StartOptions load_start_options(const std::string& options_db_path, OptionsLoader loader) {
    struct stat st{};
    // The loader is called only when the path can be examined.
    if (::stat(options_db_path.c_str(), &st) != 0) return {default_app_options(), std::nullopt};
    auto loaded = loader(options_db_path);
    if (loaded) return {std::move(loaded).value(), std::nullopt};
    return {default_app_options(), i18n::tr("options.load_failed", {{"error", loaded.error()}})};
}

}  // namespace kestil::app
