// The bodies of the option commands: reading the live record, storing a changed one and
// applying what hangs on it.
#include "app/options/option_commands.h"

#include "app/options/formats.h"
#include "app/options/options_store.h"
#include "app/options/validate.h"
#include "common/i18n.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/poison_mutex.h"

namespace kestil::app {

namespace {

// Carries out the option commands on the shared OptionsState. A change is saved to disk before it
// replaces the live record, with the options lock held throughout, so a failed save leaves the
// live record as it was and two changes cannot overwrite each other. The small setters pass a
// function to update_live_options, while set_app_options replaces the whole record and also brings
// the locale, extension list and face options into line.
std::string options_reply(const AppOptions& options) { return serialize_app_options(options); }

void request_rescans(const OptionCommandHooks& hooks, const std::optional<std::string>& exclude_root) {
    if (!hooks.load_roots || !hooks.request_scans) return;
    auto roots = hooks.load_roots();
    // A failed load of the roots skips the rescans without an error, since the options are already
    // stored by then.
    if (!roots) return;
    std::vector<RescanRoot> targets;
    for (auto& root : *roots) {
        if (root.policy == RootScanPolicy::Excluded) continue;
        if (exclude_root && paths_equal_normalized(root.path, *exclude_root)) continue;
        targets.push_back(std::move(root));
    }
    if (!targets.empty()) hooks.request_scans(targets);
}

}  // namespace

Result<std::string> update_live_options(OptionsState& state, const std::function<void(AppOptions&)>& change) {
    auto live = state.live.lock();
    if (live.poisoned()) return err(poisoned_lock_message(live));
    AppOptions next = copy_app_options(*live);
    // The change function runs on a copy with the options lock held, so it should only edit its
    // argument and must not lock state.live itself.
    change(next);
    if (auto saved = save_app_options(state.data_dir, next); !saved) return err(saved.error());
    *live = next;
    live.release();
    return options_reply(next);
}

bool paths_equal_normalized(std::string_view a, std::string_view b) {
    return trim_path_separators(a) == trim_path_separators(b);
}

Result<std::string> get_app_options(OptionsState& state) {
    AppOptions options;
    {
        auto live = state.live.lock();
        // Reading still answers after a poisoned lock, with the defaults, whereas the setters
        // refuse with an error.
        options = live.poisoned() ? default_app_options() : copy_app_options(*live);
    }
    std::optional<std::string> warning;
    {
        auto w = state.load_warning.lock();
        if (!w.poisoned()) warning = *w;
    }
    JsonWriter reply;
    reply.begin_object()
        .key("options")
        .raw(serialize_app_options(options))
        .field("warning", warning)
        .field("setup_explicitly_completed", options.setup_started && options.setup_completed)
        .end_object();
    return reply.take();
}

Result<std::string> set_app_options(OptionsState& state, const OptionCommandHooks& hooks,
                                    const SetAppOptionsArgs& args) {
    const AppOptions& next = args.options;
    // An empty hook counts as accepting work.
    if (hooks.accepting_work && !hooks.accepting_work()) return err(i18n::tr("app.shutdown_in_progress"));
    if (auto valid = validate_app_options(next); !valid) return err(valid.error());

    bool extensions_changed = false;
    {
        auto live = state.live.lock();
        if (live.poisoned()) return err(poisoned_lock_message(live));
        auto next_extensions = enabled_extensions(next);
        // Both lists come out in the order of the media-formats table, so a plain comparison is
        // enough. A new skin leaves them equal; so does turning off a group switch whose
        // extensions were all off already, and neither leads to a rescan.
        extensions_changed = enabled_extensions(*live) != next_extensions;

        if (auto saved = save_app_options(state.data_dir, next); !saved) return err(saved.error());
        // Validation has limited the locale to the two that set_locale accepts.
        (void)i18n::set_locale(next.locale);
        {
            auto list = state.enabled_extensions.lock();
            if (list.poisoned()) return err(poisoned_lock_message(list));
            *list = std::move(next_extensions);
        }
        *live = copy_app_options(next);
        state.detect_duplicates.store(next.detect_duplicates);
        {
            auto warning = state.load_warning.lock();
            if (warning.poisoned()) return err(poisoned_lock_message(warning));
            // The stored options have just been replaced, so the next get_app_options no longer
            // reports the load warning.
            warning->reset();
        }
        // This hook runs with the options lock still held, so it must not call back into a command
        // that takes it.
        if (hooks.apply_face_options) hooks.apply_face_options(next);
    }

    // Scan requests are made only after the options lock is given back.
    if (extensions_changed && !args.defer_rescan) request_rescans(hooks, args.exclude_rescan_root);
    // Sent after every successful call, even when no face option changed, and outside the options
    // lock, so a listener may read the options again.
    if (hooks.emit_people_changed) hooks.emit_people_changed();
    return options_reply(next);
}

Result<std::string> set_thumbnail_label(OptionsState& state, const SetThumbnailLabelArgs& args) {
    return update_live_options(state, [&](AppOptions& o) { o.ui.thumbnail_label = args.label; });
}

Result<std::string> set_media_sort(OptionsState& state, const SetMediaSortArgs& args) {
    // Both sort fields change in one update, so a save never holds the new order with the old
    // direction.
    return update_live_options(state, [&](AppOptions& o) {
        o.ui.media_sort = args.media_sort;
        o.ui.reverse_sort = args.reverse_sort;
    });
}

}  // namespace kestil::app
