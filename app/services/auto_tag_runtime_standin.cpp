// The stand-in auto-tag runtime.
#include "app/services/auto_tag_runtime_standin.h"

namespace kestil::app {

void StandInAutoTagRuntime::signal_shutdown() {
    auto c = control_.lock();  // a poisoned lock is used as it is
    c->cancel = true;
    c->shutting_down = true;
}

Result<std::vector<ServiceThread>> StandInAutoTagRuntime::take_worker_threads() {
    auto list = workers_.lock();
    if (list.poisoned()) return err(kPoisonedLockText);
    std::vector<ServiceThread> out = std::move(*list);
    list->clear();
    return out;
}

}  // namespace kestil::app
