// The one auto-tag update lock of the process.
#include "analysis/tags/auto_tag_update_lock.h"

namespace kestil::tags {

PoisonLock& auto_tag_update_lock() {
    static PoisonLock lock;
    return lock;
}

}  // namespace kestil::tags
