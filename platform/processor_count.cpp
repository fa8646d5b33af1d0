// The processor probe over sched_getaffinity.
#include "platform/processor_count.h"

#include <sched.h>
#include <unistd.h>

namespace kestil::platform {

unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails when the kernel's mask is larger than cpu_set_t; the online count then serves
    // instead.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 1.
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace kestil::platform
