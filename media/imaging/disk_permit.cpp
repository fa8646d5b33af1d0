// The installed per-disk permit gate, read under a mutex and called outside it.
#include "media/imaging/disk_permit.h"

#include <mutex>

namespace kestil::imaging {
namespace {

// Holds one process-wide gate that callers pass through before reading from a disk. Function-local
// statics create the mutex and the gate on first use, so neither depends on the initialisation
// order of other files.
std::mutex& gate_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const DiskPermitAcquirer>& installed_gate() {
    static std::shared_ptr<const DiskPermitAcquirer> gate;
    return gate;
}

}  // namespace

std::unique_ptr<DiskPermit> acquire_disk_permit(std::string_view path, PermitClass cls) {
    std::shared_ptr<const DiskPermitAcquirer> gate;
    {
        std::lock_guard lock(gate_mutex());
        // The copied pointer keeps the gate alive if another thread replaces it during the call.
        // Calling it after the lock is released lets a blocked caller hold up nobody else.
        gate = installed_gate();
    }
    if (!gate || !*gate) return nullptr;
    return (*gate)(path, cls);
}

void set_disk_permit_acquirer(DiskPermitAcquirer acquirer) {
    auto gate = acquirer ? std::make_shared<const DiskPermitAcquirer>(std::move(acquirer)) : nullptr;
    std::lock_guard lock(gate_mutex());
    installed_gate() = std::move(gate);
}

}  // namespace kestil::imaging
