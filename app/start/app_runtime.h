// The running application as the shell sees it: owns the services, the blocking pool
// and the dispatcher, runs the set-up once the windows exist, and builds the hooks
// the shell registers (commands, protocols, close and exit requests, set-up).
#pragma once

#include <memory>
#include <optional>

#include "app/core/app_services.h"
#include "app/dispatch/blocking_pool.h"
#include "app/dispatch/dispatcher.h"
#include "app/lifecycle/setup_hook.h"
#include "app/lifecycle/shutdown.h"
#include "app/update/update_manager.h"
#include "library/thumb_read_pool.h"
#include "app/core/app_state.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

struct RuntimeInputs {
    AppStateInit state;
    std::shared_ptr<db::ThumbReadPool> thumb_read_pool;
    // The background services and machine facts of the set-up; empty: this build's own.
    std::optional<LifecycleServices> services;
    std::optional<SetupEnvironment> environment;
    std::shared_ptr<const ShutdownSeams> shutdown_seams;
    // The updater's settings and the installation's system calls; empty: the defaults
    // with this build's version, and the real system with no program arguments.
    std::optional<update::UpdateSettings> update_settings;
    std::optional<update::InstallEnvironment> install_environment;
};

class AppRuntime {
public:
    // Fails when the command table is incomplete.
    static Result<std::unique_ptr<AppRuntime>> create(RuntimeInputs inputs);
    ~AppRuntime();
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    // Valid while this runtime lives.
    shell::AppHooks hooks();

    // Once, on the event-loop thread: attaches the shell, runs the set-up (every
    // background service), registers the application state and starts the start-up
    // watchdog. A failure ends the start.
    Result<void, SetupFailure> set_up(shell::WindowControl& windows, shell::EventSink& events);
    // After the event loop has ended: no more events or window calls go to the shell.
    void detach_shell() { services_.detach_shell(); }

    AppServices& services() { return services_; }
    Dispatcher& dispatcher() { return *dispatcher_; }
    const std::shared_ptr<db::ThumbReadPool>& thumb_read_pool() const { return thumb_read_pool_; }

private:
    AppRuntime(CommandRegistry registry, RuntimeInputs inputs);

    AppServices services_;
    std::unique_ptr<BlockingPool> pool_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::string data_dir_;
    std::optional<AppStateInit> pending_state_;
    std::shared_ptr<db::ThumbReadPool> thumb_read_pool_;
    LifecycleServices lifecycle_;
    SetupEnvironment environment_;
    std::shared_ptr<const ShutdownSeams> shutdown_seams_;
};

}  // namespace kestil::app
