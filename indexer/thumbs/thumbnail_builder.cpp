// The build service's own operations: priority, forgetting, previews, counts, limit, stop and join.
// The builder lock is held only for list and map updates, never for I/O or decoding.
#include "indexer/thumbs/thumbnail_builder.h"

#include <algorithm>

#include "indexer/video/busy_media.h"

namespace kestil::thumbs {

// Steers a build service whose threads share one BuilderCore: each operation changes the state
// under its lock, and those that may let waiting threads go on then wake them. Previews have a
// lock of their own, taken before the state lock where both are needed. Shutdown stops the core,
// joins the workers, then the writer, and reports what failed. The thread count is raised to at
// least 1 first, which keeps the clamp's range valid, so a limit of 0 becomes 1.
BuilderCore::BuilderCore(std::string library_db, std::string thumbs_db, unsigned threads, unsigned worker_limit,
                         unsigned video_cap)
    : library_db_path(std::move(library_db)),
      thumbs_db_path(std::move(thumbs_db)),
      thread_count(std::max(threads, 1u)) {
    auto s = state.lock();
    s->worker_limit = std::clamp(worker_limit, 1u, thread_count);
    s->video_cap = video_cap;
}

ThumbnailBuilder::ThumbnailBuilder(std::shared_ptr<BuilderCore> core) : core_(std::move(core)) {}

// After an explicit shutdown this second one finds no threads left to join.
ThumbnailBuilder::~ThumbnailBuilder() { (void)shutdown_thumbnail_builder(); }

void ThumbnailBuilder::adopt_threads(std::vector<ServiceThread> workers, ServiceThread writer) {
    {
        auto w = workers_.lock();
        for (auto& t : workers) w->push_back(std::move(t));
    }
    *writer_.lock() = std::move(writer);
}

void ThumbnailBuilder::forget_thumbnail_jobs(std::span<const std::int64_t> ids) {
    if (ids.empty()) return;
    {
        auto previews = core_->previews.lock();
        auto s = core_->state.lock();
        for (auto id : ids) {
            previews->erase(id);
            s->failed_videos.erase(id);
            // The id stays in queue and priority, so an entry there does not prove that a job
            // exists; jobs decides. An id without a job keeps its pending mark.
            if (s->jobs.erase(id) != 0) s->pending_ids.erase(id);
        }
        s.release();
    }
    for (auto id : ids) release_busy_media(id);
}

Status ThumbnailBuilder::prioritize_thumbnails(std::span<const std::int64_t> ids,
                                               const std::atomic<std::uint64_t>& generation, std::uint64_t request) {
    auto s = core_->state.lock();
    if (s.poisoned()) {
        s.release();
        return err(kPoisonedLockText);
    }
    // Compared under the lock, so a request that was overtaken while waiting changes nothing and
    // still succeeds: request 4 is dropped once the generation is 5.
    if (generation.load() != request) return {};
    std::deque<std::int64_t> next;
    for (auto id : ids)
        if (s->jobs.contains(id)) next.push_back(id);
    // The new list replaces the old one, so an empty request clears the priority.
    s->priority = std::move(next);
    return {};
}

std::optional<std::vector<std::uint8_t>> ThumbnailBuilder::thumbnail_preview(std::int64_t media_id) {
    auto previews = core_->previews.lock();
    auto it = previews->find(media_id);
    if (it == previews->end()) return std::nullopt;
    return it->second;
}

std::uint64_t ThumbnailBuilder::pending_thumbnail_count() {
    auto s = core_->state.lock();
    // Counts jobs rather than queue, which can hold forgotten ids. Five waiting and two in flight
    // give 7.
    return static_cast<std::uint64_t>(s->jobs.size()) + s->in_flight;
}

unsigned ThumbnailBuilder::thumbnail_state_value() { return core_->state.lock()->worker_limit; }

Status set_core_worker_limit(BuilderCore& core, unsigned limit) {
    if (limit == 0 || limit > core.thread_count)
        return err("worker limit must be between 1 and " + std::to_string(core.thread_count));
    {
        auto s = core.state.lock();
        s->worker_limit = limit;
    }
    core.wake_all();
    return {};
}

Status ThumbnailBuilder::set_worker_limit(unsigned limit) { return set_core_worker_limit(*core_, limit); }

void ThumbnailBuilder::set_paused(bool paused) {
    {
        auto s = core_->state.lock();
        s->paused = paused;
    }
    core_->wake_all();
}

bool ThumbnailBuilder::paused() { return core_->state.lock()->paused; }

void stop_builder_core(BuilderCore& core) {
    core.cancel.store(true);
    {
        auto s = core.state.lock();
        s->stop = true;
        // The pause is lifted so that it cannot hold back threads that must now end.
        s->paused = false;
        s->jobs.clear();
        s->queue.clear();
        s->priority.clear();
    }
    core.wake_all();
}

void ThumbnailBuilder::stop_thumbnail_builder() { stop_builder_core(*core_); }

Status ThumbnailBuilder::shutdown_thumbnail_builder() {
    // A second caller waits here until the first has joined the threads.
    std::lock_guard serial(shutdown_mutex_);
    stop_thumbnail_builder();

    std::vector<ServiceThread> workers;
    {
        auto w = workers_.lock();
        // The handles are swapped out so that the lock is not held during the joins.
        workers.swap(*w);
    }
    bool worker_failed = false;
    for (auto& t : workers)
        if (!t.join()) worker_failed = true;

    std::optional<ServiceThread> writer;
    {
        auto w = writer_.lock();
        writer.swap(*w);
    }
    bool writer_failed = writer && !writer->join();

    // A worker's failure takes precedence over the writer's, and either leaves first_write_error
    // in place.
    if (worker_failed) return err("thumbnail worker panicked");
    if (writer_failed) return err("thumbnail writer panicked");
    std::optional<std::string> write_error;
    {
        auto s = core_->state.lock();
        // The exchange clears the error, so it is reported only once.
        write_error = std::exchange(s->first_write_error, std::nullopt);
    }
    if (write_error) return err("thumbnail cache write failed during shutdown: " + *write_error);
    return {};
}

}  // namespace kestil::thumbs
