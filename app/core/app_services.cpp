// The services record.
#include "app/core/app_services.h"

namespace kestil::app {

// Publishes the shell, the application state and the shutdown control to other threads. Window and
// state pointers are atomic, so their getters take no lock.
void AppServices::attach_shell(shell::WindowControl* windows, shell::EventSink* sink) {
    windows_.store(windows);
    handle_.windows->attach(windows);
    handle_.events->attach(sink);
}

void AppServices::detach_shell() {
    handle_.events->detach();
    handle_.windows->detach();
    windows_.store(nullptr);
}

bool AppServices::register_state(std::unique_ptr<AppState> state) {
    std::lock_guard lock(state_mutex_);
    // A refused state is destroyed with the parameter; the registered one stays.
    if (state_ || !state) return false;
    state_ = std::move(state);
    // Stored after state_ takes ownership, so a reader sees null or a complete state.
    state_ptr_.store(state_.get());
    return true;
}

void AppServices::set_shutdown_control(ShutdownControl control) {
    std::lock_guard lock(shutdown_mutex_);
    shutdown_ = std::move(control);
}

std::optional<ShutdownControl> AppServices::shutdown_control() const {
    std::lock_guard lock(shutdown_mutex_);
    return shutdown_;
}

}  // namespace kestil::app
