// The single edit-operation lock of the process.
#include "indexer/user_data/edit_operation_lock.h"

namespace kestil {

PoisonLock& edit_operation_lock() {
    static PoisonLock lock;
    return lock;
}

}  // namespace kestil
