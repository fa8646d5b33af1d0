// The auto-tag update lock: the process-wide mutex that serialises every write of the auto-tag tables
// with the writing of auto-tag entries into sidecars. Holders: the scan's save and failure record,
// the review commands (with their sidecar rewrite), the sidecar writer after a scan, and the scan's
// import of auto tags from sidecars. Its place among the process's locks: userdata/lock_order.h.
#pragma once

#include "common/poison_mutex.h"

namespace kestil::tags {

PoisonLock& auto_tag_update_lock();

}  // namespace kestil::tags
