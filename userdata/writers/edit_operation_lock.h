// The process-wide lock that every writer of photo user data (rating, star, tags, rotation, edit
// save and reset, duplicate removal) holds for its whole operation. Its place among the process's
// locks: userdata/lock_order.h.
#pragma once

#include "common/poison_mutex.h"

namespace kestil {

PoisonLock& edit_operation_lock();

inline constexpr const char* kEditOperationLockPoisonedText = "edit operation lock poisoned";

}  // namespace kestil
