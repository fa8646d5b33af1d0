// Loading the options at start, keeping a stored file that cannot be loaded, and the shared state.
#include "app/options/startup_options.h"

#include <cstdio>
#include <filesystem>

#include "app/options/formats.h"
#include "app/options/options_store.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"

namespace kestil::app {

// Produces the options the application starts with and builds the shared state from them. A stored
// record that fails to load passes through three steps in order: a translated warning, a copy of
// the file, then recovery of what still reads. The locale is set last, from whichever record came
// out.
Result<StartupOptions> load_startup_options(const std::string& data_dir) {
    StartupOptions start{default_app_options(), std::nullopt};
    const std::string path = options_db_path(data_dir);
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec) && !ec;
    if (present) {
        auto loaded = load_app_options(path);
        if (loaded) {
            start.options = std::move(loaded).value();
        } else {
            const std::string& error = loaded.error();
            // Translated before set_locale runs below, so the text uses the locale in force until
            // then.
            start.warning = i18n::translate(i18n::process_locale_code(), "options.load_failed", {{"error", error}});
            // The next save rewrites the row; the user's bytes must survive it.
            if (auto kept = keep_options_file_copy(path))
                diagnostic_line("[startup] options could not be loaded (" + error + "); the stored file was kept as " +
                                *kept);
            else
                diagnostic_line("[startup] options could not be loaded (" + error + "); keeping a copy failed: " +
                                kept.error());
            start.options = recover_app_options(path);
        }
    }
    if (!i18n::set_locale(start.options.locale)) return err("loaded options must contain a supported locale");
    return start;
}

// The extension list and the duplicate switch are derived from the same record as `live`, so the
// three agree from the start; code that replaces `live` has to keep them in step.
OptionsState::OptionsState(std::string dir, const StartupOptions& start)
    : data_dir(std::move(dir)),
      live(start.options),
      load_warning(start.warning),
      enabled_extensions(app::enabled_extensions(start.options)),
      detect_duplicates(start.options.detect_duplicates) {}

}  // namespace kestil::app
