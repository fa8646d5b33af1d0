// The process-wide sidecar lock: held across every sidecar read-modify-write and the read of
// excluded names. Not re-entrant. Its place among the process's locks: userdata/lock_order.h.
#pragma once

#include "common/poison_mutex.h"

namespace kestil::sidecar {

PoisonLock& sidecar_lock();

}  // namespace kestil::sidecar
