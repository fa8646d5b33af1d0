// Worker loop and job execution. The builder lock is held only to choose a job and to lower
// `active`; decoding, ffmpeg and the hand-over run outside it.
#include "indexer/thumbs/worker.h"

#include <exception>

#include "indexer/thumbs/decode_budget.h"

namespace kestil::thumbs {

// Runs the build side of the queue: workers wait under the builder lock for a free slot, take a
// job, build it unlocked and send the result to the cache writer. The lists hold ids while the
// jobs sit in a map, so the map decides whether an id still means work. Videos also count against
// their own cap. `active` drops once the build ends, while `in_flight` and `running_videos` are
// still raised when the result is handed over.
JobTools default_job_tools() {
    JobTools t;
    t.build_thumbnail = [](std::string_view path, media::ReadClass cls, const CancelFlag* cancel) {
        // The share is a local, so it lasts exactly as long as the decode that uses it, also when
        // that decode throws.
        BudgetShare share(thumbnail_decode_budget(), thumbnail_decoded_bytes(path));
        return imaging::build_thumbnail(path, cls, cancel, &share);
    };
    t.sniff_file = [](std::string_view path, media::ReadClass cls) {
        return imaging::read_regular_file_limited(path, cls);
    };
    t.sprite_frames = [](const std::string& path, std::optional<std::int64_t> duration_ms,
                         const CancelFlag* cancel) {
        return video::video_sprite_frames(path, duration_ms, cancel);
    };
    return t;
}

std::optional<PoppedJob> pop_job_from_list(BuilderState& state, std::deque<std::int64_t>& list, JobOrigin origin) {
    // The starting length bounds the pass, because postponed videos return to the back and a list
    // of blocked videos would otherwise loop forever. With two videos running and a cap of 2, the
    // list video 7, photo 8 yields 8 and keeps 7.
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n && !list.empty(); ++i) {
        const std::int64_t id = list.front();
        list.pop_front();
        // Extracting takes the job out of the map, so a second entry of the same id, in this list
        // or the other, finds nothing and is dropped.
        auto node = state.jobs.extract(id);
        if (node.empty()) continue;
        if (!node.mapped().is_video()) return PoppedJob{std::move(node.mapped()), origin};
        if (state.running_videos < state.video_cap) {
            // Counted under the same lock as the test, so two workers cannot both take the last
            // video slot.
            ++state.running_videos;
            return PoppedJob{std::move(node.mapped()), origin};
        }
        state.jobs.insert(std::move(node));
        list.push_back(id);
    }
    return std::nullopt;
}

std::optional<PoppedJob> pop_thumbnail_job(BuilderState& state) {
    // A priority list holding only postponed videos yields nothing here, so the queue still gets
    // its turn.
    if (auto job = pop_job_from_list(state, state.priority, JobOrigin::Priority)) return job;
    return pop_job_from_list(state, state.queue, JobOrigin::Queue);
}

ThumbnailBuildResult run_thumbnail_job(BuilderCore& core, const ThumbnailJob& job, media::ReadClass cls,
                                       const ProgressCallback& progress, const JobTools& tools) {
    ThumbnailBuildResult r;
    r.media_id = job.media_id;
    r.is_video = job.is_video();
    r.path = job.path;
    r.file_state = job.file_state;

    imaging::ThumbnailOutcome outcome = tools.build_thumbnail(job.path, cls, &core.cancel);
    if (outcome.kind == imaging::ThumbnailOutcome::Kind::Failed) {
        // The failure fields are filled only when the job knows its modification time; otherwise
        // the result just lacks a thumbnail.
        if (job.mtime_ns) {
            r.failure_class = outcome.failure;
            r.failure_size = job.size;
            r.failure_mtime_ns = *job.mtime_ns;
        }
        return r;
    }
    if (outcome.kind != imaging::ThumbnailOutcome::Kind::Built) return r;
    r.thumbnail = std::move(outcome.image);
    if (!job.is_video()) return r;

    {
        // The preview is stored before PreviewReady is reported, and the lock ends first so the
        // callback runs without it. The JPEG is copied, since the result still carries it to the
        // writer.
        auto previews = core.previews.lock();
        previews->insert_or_assign(job.media_id, r.thumbnail->jpeg);
    }
    if (progress) progress(job.path, job.media_id, VideoPhase::PreviewReady);

    // From here on a failure costs only the sprite; the result keeps its finished thumbnail.
    auto head = tools.sniff_file(job.path, media::ReadClass::background);
    if (!head) return r;
    // Stills (photos misnamed as videos) get no sprite; everything from HEIF on is worth a try.
    if (head->size == 0 || head->format <= imaging::MediaFormat::Tiff) return r;
    auto sprite = tools.sprite_frames(job.path, job.duration_ms, &core.cancel);
    if (sprite) {
        r.sprite = std::move(sprite->jpeg);
        r.sample_duration_ms = sprite->sample_duration_ms;
    }
    return r;
}

void thumbnail_build_worker(std::shared_ptr<BuilderCore> core, Sender<ThumbnailBuildResult> results,
                            EventEmitter emit, std::shared_ptr<const JobTools> tools) {
    const ProgressCallback progress = [&emit](std::string_view path, std::int64_t id, VideoPhase phase) {
        emit_video_thumbnail_progress(emit, path, id, phase);
    };
    for (;;) {
        std::optional<PoppedJob> popped;
        {
            auto s = core->state.lock();
            for (;;) {
                if (s->stop) break;
                // The limit is compared afresh on each pass, so lowering it holds back new jobs
                // while running ones finish.
                if (!s->paused && !s->clearing && s->active < s->worker_limit) {
                    popped = pop_thumbnail_job(*s);
                    if (popped) {
                        ++s->active;
                        ++s->in_flight;
                        break;
                    }
                }
                // Waiting gives up the lock. The conditions are tested again after waking, because
                // one notification wakes the other waiters too and they may have taken the job or
                // the slot.
                core->wake.wait(s.native());
            }
        }
        if (!popped) return;

        const ThumbnailJob& job = popped->job;
        const auto cls = popped->origin == JobOrigin::Priority ? media::ReadClass::interactive
                                                                : media::ReadClass::background;
        if (job.is_video()) emit_video_thumbnail_progress(emit, job.path, job.media_id, VideoPhase::Generating);

        ThumbnailBuildResult result;
        // An exception leaving the loop would skip the decrement of `active` below and lose that
        // slot.
        try {
            result = run_thumbnail_job(*core, job, cls, progress, *tools);
        } catch (...) {
            // A job that blew up is closed as a failure with nothing to record.
            result = ThumbnailBuildResult{};
            result.media_id = job.media_id;
            result.is_video = job.is_video();
            result.path = job.path;
            result.file_state = job.file_state;
        }
        // A cancelled video is not announced as failed, nor is one that has its thumbnail but no
        // sprite.
        if (job.is_video() && !result.thumbnail && !core->cancelled())
            emit_video_thumbnail_progress(emit, job.path, job.media_id, VideoPhase::Failed);

        {
            // The slot is freed before the send, which can block on a full channel; another worker
            // can build in the meantime.
            auto s = core->state.lock();
            --s->active;
        }
        core->wake_all();
        if (!results.send(std::move(result))) return;  // the writer has gone
    }
}

}  // namespace kestil::thumbs
