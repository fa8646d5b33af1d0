// The application runtime and its shell hooks.
#include "app/app_runtime.h"

#include <cstdio>

#include "app/commands/register.h"
#include "library/schema.h"

namespace kestil::app {

Result<std::unique_ptr<AppRuntime>> AppRuntime::create(RuntimeInputs inputs) {
    auto registry = build_command_registry();
    if (!registry) return err(std::move(registry).error());
    return std::unique_ptr<AppRuntime>(new AppRuntime(std::move(registry).value(), std::move(inputs)));
}

AppRuntime::AppRuntime(CommandRegistry registry, RuntimeInputs inputs)
    : pool_(std::make_unique<BlockingPool>()),
      pending_state_(std::move(inputs.state)),
      thumb_read_pool_(std::move(inputs.thumb_read_pool)) {
    dispatcher_ = std::make_unique<Dispatcher>(std::move(registry), services_, *pool_);
}

AppRuntime::~AppRuntime() {
    // Async commands still running finish before the dispatcher they run in goes away.
    pool_.reset();
    services_.detach_shell();
}

Status AppRuntime::set_up(shell::WindowControl& windows, shell::EventSink& events) {
    services_.attach_shell(&windows, &events);
    if (!pending_state_) return err("the set-up has already run");
    // Both databases must open with the latest schema before any service relies on them.
    const auto paths = db::data_paths(pending_state_->data_dir);
    if (auto lib = db::open_library_db(paths.library_db); !lib) return err("[library] " + lib.error().display());
    if (auto thumbs = db::open_thumb_cache_db(paths.thumbs_db); !thumbs)
        return err("[library] " + thumbs.error().display());
    services_.register_state(std::make_unique<AppState>(std::move(*pending_state_)));
    pending_state_.reset();
    return {};
}

shell::AppHooks AppRuntime::hooks() {
    shell::AppHooks hooks;
    hooks.commands = [this](const std::string& window, const std::string& command, const std::string& args) {
        return dispatcher_->invoke(window, command, args);
    };
    // The thumb, media, print and face protocols are registered by their subsystems.
    hooks.on_main_close_requested = [this] {
        auto control = services_.shutdown_control();
        return prevent_main_close(services_.state() != nullptr, control ? &*control : nullptr);
    };
    hooks.on_exit_requested = [this] {
        auto control = services_.shutdown_control();
        return prevent_exit(services_.state() != nullptr, control ? &*control : nullptr);
    };
    hooks.on_setup = [this](shell::WindowControl& windows, shell::EventSink& events) {
        if (auto r = set_up(windows, events); !r) {
            std::fprintf(stderr, "%s\n[startup] set-up failed\n", r.error().c_str());
            windows.exit(101);
        }
    };
    return hooks;
}

}  // namespace kestil::app
