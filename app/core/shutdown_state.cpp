// The shutdown status record.
#include "app/core/shutdown_state.h"

#include "common/i18n.h"

namespace kestil::app {

void set_shutdown_status(PoisonMutex<ShutdownStatus>& status, ShutdownPhase phase, std::optional<std::string> message) {
    auto guard = status.lock();
    // Returning here keeps the previous phase and message together.
    if (guard.poisoned()) return;
    // Both fields change under one hold of the lock, so a snapshot never pairs a new phase with an
    // old message; nullopt clears the message.
    guard->phase = phase;
    guard->message = std::move(message);
}

ShutdownStatus shutdown_status_snapshot(PoisonMutex<ShutdownStatus>& status) {
    auto guard = status.lock();
    if (guard.poisoned()) return {ShutdownPhase::Error, i18n::tr("app.shutdown_failed")};
    return *guard;
}

std::string shutdown_status_json(const ShutdownStatus& status) { return to_json(status, write_shutdown_status); }

}  // namespace kestil::app
