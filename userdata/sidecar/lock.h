// The process-wide sidecar lock: held across every sidecar read-modify-write and the read of
// excluded names. Not re-entrant. Lock order: a caller's own lock, then this one, then the echo
// registry's; never taken while the library writer lock is held.
#pragma once

#include "common/poison_mutex.h"

namespace kestil::sidecar {

PoisonLock& sidecar_lock();

}  // namespace kestil::sidecar
