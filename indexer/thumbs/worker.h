// The worker threads: take the next job under the worker limit, build its thumbnail (and a video's
// scrub sprite), and hand the result to the cache writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "media/imaging/file_read.h"
#include "media/imaging/thumbnail_build.h"
#include "indexer/thumbs/builder_state.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "media/video/video_sprite.h"

namespace kestil::thumbs {

// The builders a job calls; the defaults are the real decoders and the located ffmpeg.
struct JobTools {
    std::function<imaging::ThumbnailOutcome(std::string_view path, media::ReadClass cls,
                                            const CancelFlag* cancel)>
        build_thumbnail;
    std::function<Result<imaging::FileHead>(std::string_view path, media::ReadClass cls)> sniff_file;
    std::function<Result<video::SpriteImage>(const std::string& path, std::optional<std::int64_t> duration_ms,
                                             const CancelFlag* cancel)>
        sprite_frames;
};
JobTools default_job_tools();

struct PoppedJob {
    ThumbnailJob job;
    JobOrigin origin = JobOrigin::Queue;
};

// The next job of one list: stale ids are skipped; a video waits (moved to the back) while
// running_videos has reached video_cap.
std::optional<PoppedJob> pop_job_from_list(BuilderState& state, std::deque<std::int64_t>& list, JobOrigin origin);
// Priority list first, then the queue.
std::optional<PoppedJob> pop_thumbnail_job(BuilderState& state);

using ProgressCallback = std::function<void(std::string_view path, std::int64_t media_id, VideoPhase phase)>;

// Builds one job; never throws for a failed build. The result carries the job's identity too.
ThumbnailBuildResult run_thumbnail_job(BuilderCore& core, const ThumbnailJob& job, media::ReadClass cls,
                                       const ProgressCallback& progress, const JobTools& tools);

// The thread body; ends when the service stops or the writer has gone.
void thumbnail_build_worker(std::shared_ptr<BuilderCore> core, Sender<ThumbnailBuildResult> results,
                            EventEmitter emit, std::shared_ptr<const JobTools> tools);

}  // namespace kestil::thumbs
