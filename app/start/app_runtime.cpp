// The application runtime and its shell hooks.
#include "app/start/app_runtime.h"

#include "app/browse/media_protocol.h"

#include <cstdio>

#include "app/commands/register.h"
#include "app/faces/face_protocol.h"
#include "app/print/print_protocol.h"
#include "app/start/update_runtime.h"
#include "app/thumbs/thumb_protocol.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "indexer/duplicates/duplicates_entry.h"

namespace kestil::app {

Result<std::unique_ptr<AppRuntime>> AppRuntime::create(RuntimeInputs inputs) {
    auto registry = build_command_registry();
    if (!registry) return err(std::move(registry).error());
    return std::unique_ptr<AppRuntime>(new AppRuntime(std::move(registry).value(), std::move(inputs)));
}

AppRuntime::AppRuntime(CommandRegistry registry, RuntimeInputs inputs)
    : pool_(std::make_unique<BlockingPool>()),
      data_dir_(inputs.state.data_dir),
      pending_state_(std::move(inputs.state)),
      thumb_read_pool_(std::move(inputs.thumb_read_pool)),
      lifecycle_(inputs.services ? std::move(*inputs.services) : default_lifecycle_services()),
      environment_(inputs.environment ? std::move(*inputs.environment) : default_setup_environment()),
      shutdown_seams_(inputs.shutdown_seams ? std::move(inputs.shutdown_seams)
                                            : std::make_shared<const ShutdownSeams>()) {
    dispatcher_ = std::make_unique<Dispatcher>(std::move(registry), services_, *pool_);
    // Before the state exists a close is still held back; the shutdown then does nothing.
    services_.set_shutdown_control(
        {[this] {
             AppState* state = services_.state();
             return state && state->shutdown->completed.load();
         },
         [this] { start_shutdown(services_.state(), services_.handle(), shutdown_seams_); }});
    // The updater exists before any command can reach it and lives as long as the services.
    update::UpdateSettings update_settings;
    update_settings.current_version = running_version();
    if (inputs.update_settings) update_settings = std::move(*inputs.update_settings);
    services_.set_updater(make_update_manager(services_, std::move(update_settings),
                                              inputs.install_environment
                                                  ? std::move(*inputs.install_environment)
                                                  : update::system_install_environment({})));
}

AppRuntime::~AppRuntime() {
    // A duplicate review still running ends at its next file instead of holding up the exit.
    if (AppState* state = services_.state()) (void)duplicates::cancel_duplicate_review(*state->duplicate_review);
    // Async commands still running finish before the dispatcher they run in goes away.
    pool_.reset();
    services_.detach_shell();
}

Result<void, SetupFailure> AppRuntime::set_up(shell::WindowControl& windows, shell::EventSink& events) {
    services_.attach_shell(&windows, &events);
    if (!pending_state_) return err(SetupFailure{"the set-up has already run", {}});
    AppStateInit inputs = std::move(*pending_state_);
    pending_state_.reset();
    auto state = run_setup_hook(services_.handle(), std::move(inputs), lifecycle_, environment_);
    if (!state) return err(std::move(state).error());
    if (!services_.register_state(std::move(state).value()))
        return err(SetupFailure{"the application state is already registered", {}});
    lifecycle_.spawn_watchdog(services_.handle(), services_.startup_shared());
    return {};
}

shell::AppHooks AppRuntime::hooks() {
    shell::AppHooks hooks;
    hooks.commands = [this](const std::string& window, const std::string& command, const std::string& args) {
        return dispatcher_->invoke(window, command, args);
    };
    // The thumbnails read through the read-only pool opened at start; previews come from the
    // build queue once the set-up has started it.
    const DataPaths paths = data_paths(data_dir_);
    hooks.protocols["thumb"] = make_thumb_protocol_handler(
        paths, thumb_read_pool_, default_thumb_sources(paths, [this]() -> std::shared_ptr<thumbs::ThumbnailBuilder> {
            AppState* state = services_.state();
            return state && state->thumbnails ? state->thumbnails->builder() : nullptr;
        }));
    hooks.protocols["media"] = browse::make_media_protocol_handler(paths);
    hooks.protocols["face"] = make_face_protocol_handler(paths);
    hooks.protocols["print"] =
        make_print_protocol_handler(data_dir_, [this] { return current_print_options(services_.state()); });
    hooks.on_main_close_requested = [this] {
        auto control = services_.shutdown_control();
        return prevent_main_close(services_.state() != nullptr, control ? &*control : nullptr);
    };
    hooks.on_exit_requested = [this] {
        auto control = services_.shutdown_control();
        return prevent_exit(services_.state() != nullptr, control ? &*control : nullptr);
    };
    // Threads still running (after a failed set-up, or the debouncer) must not reach a shell
    // that has gone.
    hooks.on_loop_ended = [this] { services_.detach_shell(); };
    hooks.on_setup = [this](shell::WindowControl& windows, shell::EventSink& events) {
        if (auto r = set_up(windows, events); !r) {
            diagnostic_line(r.error().line);
            diagnostic_line("[startup] set-up failed");
            // Started from the desktop's menu nobody reads standard error: the window says why.
            if (r.error().message.empty()) windows.exit(101);
            else
                windows.exit_with_message(
                    101, shell::ExitMessage{i18n::tr("app.start_failed_title"), r.error().message, i18n::tr("app.close")});
        }
    };
    return hooks;
}

}  // namespace kestil::app
