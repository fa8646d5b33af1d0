// The flag a job's owner sets to stop its work early: shared with every build and every ffmpeg run of
// the job, read without a lock between steps.
#pragma once

#include <atomic>

namespace kestil {

using CancelFlag = std::atomic<bool>;

inline bool cancelled(const CancelFlag* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace kestil
