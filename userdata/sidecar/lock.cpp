// The one sidecar lock of the process.
#include "userdata/sidecar/lock.h"

namespace kestil::sidecar {

PoisonLock& sidecar_lock() {
    static PoisonLock lock;
    return lock;
}

}  // namespace kestil::sidecar
