// The face update lock and the texts of its poisoned state.
#include "analysis/faces/people/face_update_lock.h"

#include "common/i18n.h"

namespace kestil::people {

PoisonLock& face_update_lock() {
    static PoisonLock lock;
    return lock;
}

std::string face_lock_unavailable_error(PoisonLock::Guard&& guard) {
    guard.release();
    return i18n::tr("app.face_lock_unavailable");
}

std::string face_update_lock_poisoned_error(PoisonLock::Guard&& guard) {
    guard.release();
    return kFaceUpdateLockPoisonedText;
}

}  // namespace kestil::people
