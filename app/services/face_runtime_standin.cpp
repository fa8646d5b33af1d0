// The stand-in face runtime.
#include "app/services/face_runtime_standin.h"

namespace kestil::app {

void StandInFaceRuntime::request_stop() {
    auto s = state_.lock();  // a poisoned lock is used as it is
    s->stop_requested = true;
    s->stop_after_photo = true;
    s->shutting_down = true;
}

Result<std::vector<ServiceThread>> StandInFaceRuntime::take_worker_threads() {
    auto list = workers_.lock();
    if (list.poisoned()) return err(kPoisonedLockText);
    std::vector<ServiceThread> out = std::move(*list);
    list->clear();
    return out;
}

}  // namespace kestil::app
