// The thumbnail worker plan, from the thumbnail service's own sizing rule (its governor uses the
// same rule later).
#include "app/lifecycle/worker_limits.h"

#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

std::optional<unsigned> fixed_thumb_workers(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return thumbs::parse_fixed_worker_count(std::string_view(*value));
}

ThumbWorkerPlan plan_thumb_workers(unsigned processors, std::optional<MemoryFigures> memory,
                                   const std::optional<std::string>& env_value) {
    std::optional<platform::MemoryStatus> status;
    if (memory) status = platform::MemoryStatus{memory->total, memory->available};
    std::optional<std::string_view> env;
    if (env_value) env = *env_value;
    const thumbs::WorkerSizing s = thumbs::size_thumbnail_workers(env, processors, status);
    return {s.thread_count, s.worker_limit, s.video_cap, s.fixed};
}

}  // namespace kestil::app
