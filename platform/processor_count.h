// How many processors this process may run on. Read by the thumbnail worker sizing at start and by
// its governor every few seconds.
#pragma once

namespace kestil::platform {

// Processors in this thread's affinity mask (sched_getaffinity), else the online count; at least 1.
unsigned processor_count();

}  // namespace kestil::platform
