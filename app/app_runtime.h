// The running application as the shell sees it: owns the services, the blocking pool
// and the dispatcher, runs the set-up once the windows exist, and builds the hooks
// the shell registers (commands, protocols, close and exit requests, set-up).
#pragma once

#include <memory>
#include <optional>

#include "app/app_services.h"
#include "app/dispatch/blocking_pool.h"
#include "app/dispatch/dispatcher.h"
#include "app/start/thumb_read_pool.h"
#include "app/state/app_state.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

struct RuntimeInputs {
    AppStateInit state;
    std::shared_ptr<ThumbReadPool> thumb_read_pool;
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

    // Once, on the event-loop thread: attaches the shell, checks that both databases
    // open, and registers the application state. A failure ends the start.
    Status set_up(shell::WindowControl& windows, shell::EventSink& events);
    // After the event loop has ended: no more events or window calls go to the shell.
    void detach_shell() { services_.detach_shell(); }

    AppServices& services() { return services_; }
    Dispatcher& dispatcher() { return *dispatcher_; }
    const std::shared_ptr<ThumbReadPool>& thumb_read_pool() const { return thumb_read_pool_; }

private:
    AppRuntime(CommandRegistry registry, RuntimeInputs inputs);

    AppServices services_;
    std::unique_ptr<BlockingPool> pool_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::optional<AppStateInit> pending_state_;
    std::shared_ptr<ThumbReadPool> thumb_read_pool_;
};

}  // namespace kestil::app
