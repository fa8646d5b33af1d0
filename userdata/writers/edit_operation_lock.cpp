// The single edit-operation lock of the process.
#include "userdata/writers/edit_operation_lock.h"

namespace kestil {

PoisonLock& edit_operation_lock() {
    static PoisonLock lock;
    return lock;
}

}  // namespace kestil
