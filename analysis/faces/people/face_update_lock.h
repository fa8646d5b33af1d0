// The face update lock: the process-wide mutex that serialises every change of the face tables with
// the writing of face data into sidecars. Holders: the face run (around each write), the face
// sidecar writer, the face edits and the scan's import of faces from sidecars. Its place among
// the process's locks: userdata/lock_order.h.
#pragma once

#include <string>

#include "common/poison_mutex.h"

namespace kestil::people {

PoisonLock& face_update_lock();

// Release a poisoned hold (the lock stays marked) and give the error text its holder reports:
// the face run, the sidecar writer and the edits report "app.face_lock_unavailable" in the process
// locale; the scan's sidecar import reports the plain text below.
std::string face_lock_unavailable_error(PoisonLock::Guard&& guard);
std::string face_update_lock_poisoned_error(PoisonLock::Guard&& guard);

inline constexpr const char* kFaceUpdateLockPoisonedText = "face update lock is poisoned";

}  // namespace kestil::people
