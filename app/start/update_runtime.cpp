// The updater's hooks into the running application.
#include "app/start/update_runtime.h"

#include <algorithm>
#include <thread>

#include "app/core/app_services.h"
#include "common/diagnostic_line.h"
#include "common/poison_mutex.h"
#include "platform/shell/app_context.h"

namespace kestil::app {

std::string running_version() { return shell::app_identity().version; }

Result<update::UpdateSettings> update_settings_from_env(const EnvLookup& env, bool test_mode) {
    return update::read_update_settings([&env](const char* name) { return env(name); }, test_mode,
                                        running_version());
}

bool started_after_update(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), update::kAfterUpdateArgument) != args.end();
}

std::vector<std::string> arguments_for_new_version(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (const auto& a : args)
        if (a != update::kAfterUpdateArgument) kept.push_back(a);
    return kept;
}

std::shared_ptr<update::UpdateManager> make_update_manager(AppServices& services, update::UpdateSettings settings,
                                                           update::InstallEnvironment environment) {
    update::UpdateHooks hooks;
    hooks.emit = [events = services.handle().events](std::string_view name, const std::string& payload) {
        (void)events->send(name, payload);
    };
    // Marks the shutdown record, clears `completed` so that a run may start again after one
    // that ended for an installation that did not happen, then starts the run (a run already
    // under way sees the mark when it ends).
    hooks.begin_install_shutdown = [&services]() -> Status {
        AppState* state = services.state();
        if (!state) return err("The application cannot shut down for the update before it has started.");
        {
            auto flag = state->shutdown->install_after_shutdown.lock();
            if (flag.poisoned()) return err(kPoisonedLockText);
            *flag = true;
        }
        state->shutdown->completed.store(false);
        if (auto control = services.shutdown_control(); control && control->start) control->start();
        return {};
    };
    hooks.shutdown_ready_for_install = [&services]() -> Result<bool> {
        AppState* state = services.state();
        if (!state) return false;
        const bool completed = state->shutdown->completed.load();
        auto flag = state->shutdown->install_after_shutdown.lock();
        if (flag.poisoned()) return err(kPoisonedLockText);
        return completed && *flag;
    };
    // The page keeps the version it expects until the next start says whether it took hold,
    // and drops it when install_update fails; a call cut off by the end of the event loop
    // looks like a failure, so the reply goes out first. The shell's exit then lets the
    // window write its storage before the process ends. A shell already gone means the
    // process is ending anyway.
    hooks.exit_process = [windows = services.handle().windows](int code) {
        std::thread([windows, code] {
            std::this_thread::sleep_for(kInstallReplyGrace);
            if (auto ended = windows->exit(code); !ended) diagnostic_line("[update] " + ended.error());
        }).detach();
    };
    return std::make_shared<update::UpdateManager>(std::move(settings), std::move(hooks), std::move(environment));
}

std::vector<std::string> clear_update_leftovers(const std::string& executable) {
    auto tree = update::locate_install_tree(executable);
    if (!tree) return {};
    return update::remove_update_leftovers(*tree);
}

}  // namespace kestil::app
