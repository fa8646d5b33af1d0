// What every command and hook can reach: the event hub, the shell's windows, the
// reveal state, and the application state once the set-up has registered it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/app_handle.h"
#include "app/core/app_state.h"
#include "app/core/exit_hooks.h"
#include "app/core/startup_reveal.h"
#include "app/events/app_event_hub.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

namespace update {
class UpdateManager;
}

class AppServices {
public:
    AppServices() = default;
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    EventHub& events() { return *handle_.events; }
    StartupState& startup() { return *startup_; }
    // Shared copies for threads that may outlive this record (watchdog, shutdown, scanner).
    const AppHandle& handle() const { return handle_; }
    const std::shared_ptr<StartupState>& startup_shared() const { return startup_; }

    // The shell's window control and event sink live as long as its event loop.
    void attach_shell(shell::WindowControl* windows, shell::EventSink* sink);
    void detach_shell();
    shell::WindowControl* windows() const { return windows_.load(); }

    // Registered once; later calls are refused. Null until registered.
    bool register_state(std::unique_ptr<AppState> state);
    AppState* state() const { return state_ptr_.load(); }

    void set_shutdown_control(ShutdownControl control);
    // A copy, so a hook never holds the lock while the shutdown starts.
    std::optional<ShutdownControl> shutdown_control() const;

    // The updater, made once before the shell starts and kept for the life of the process.
    void set_updater(std::shared_ptr<update::UpdateManager> updater) { updater_ = std::move(updater); }
    update::UpdateManager* updater() const { return updater_.get(); }

private:
    AppHandle handle_;
    std::shared_ptr<StartupState> startup_ = std::make_shared<StartupState>();
    std::atomic<shell::WindowControl*> windows_{nullptr};
    std::mutex state_mutex_;
    std::unique_ptr<AppState> state_;
    std::atomic<AppState*> state_ptr_{nullptr};
    mutable std::mutex shutdown_mutex_;
    std::optional<ShutdownControl> shutdown_;
    std::shared_ptr<update::UpdateManager> updater_;
};

}  // namespace kestil::app
