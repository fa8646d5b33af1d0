// The thumbnail build service: the shared queue that workers take jobs from, the operations the
// rest of the program calls on it, and its orderly stop. One lives per process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "common/cancel_flag.h"
#include "indexer/thumbs/builder_state.h"

namespace kestil::thumbs {

using PreviewMap = std::unordered_map<std::int64_t, std::vector<std::uint8_t>>;

// What the service's threads share. Lock order: `previews` before `state`; the busy-media
// registry's own lock is never held together with either.
struct BuilderCore {
    BuilderCore(std::string library_db, std::string thumbs_db, unsigned threads, unsigned worker_limit,
                unsigned video_cap);
    BuilderCore(const BuilderCore&) = delete;

    const std::string library_db_path;
    const std::string thumbs_db_path;
    const unsigned thread_count;  // workers started; at least 1

    PoisonMutex<BuilderState> state;
    std::condition_variable wake;  // always notified for all waiters
    PoisonMutex<PreviewMap> previews;

    // Set once by stop; every decoder and every ffmpeg run of a job reads it.
    CancelFlag cancel{false};
    bool cancelled() const { return kestil::cancelled(&cancel); }

    void wake_all() { wake.notify_all(); }
};

class ThumbnailBuilder {
public:
    explicit ThumbnailBuilder(std::shared_ptr<BuilderCore> core);
    // Runs the shutdown and discards its result.
    ~ThumbnailBuilder();
    ThumbnailBuilder(const ThumbnailBuilder&) = delete;
    ThumbnailBuilder& operator=(const ThumbnailBuilder&) = delete;

    BuilderCore& core() { return *core_; }
    const std::shared_ptr<BuilderCore>& shared_core() const { return core_; }

    // The threads started for this service; joined by the shutdown.
    void adopt_threads(std::vector<ServiceThread> workers, ServiceThread writer);

    // Drops queued jobs, previews and recorded video failures of the ids; running jobs go on.
    void forget_thumbnail_jobs(std::span<const std::int64_t> ids);
    // Makes the still-queued ids the priority list, unless `generation` has moved past `request`.
    // Fails only when the builder lock is poisoned.
    Status prioritize_thumbnails(std::span<const std::int64_t> ids, const std::atomic<std::uint64_t>& generation,
                                 std::uint64_t request);
    std::optional<std::vector<std::uint8_t>> thumbnail_preview(std::int64_t media_id);
    // Queued jobs plus jobs taken and not yet written.
    std::uint64_t pending_thumbnail_count();
    unsigned thumbnail_state_value();  // the current worker limit
    // 1..thread_count, else "worker limit must be between 1 and N".
    Status set_worker_limit(unsigned limit);
    void set_paused(bool paused);
    bool paused();

    // Cancels running builds and empties the queue for good.
    void stop_thumbnail_builder();
    // Stops, joins the workers and the writer; reports a failed thread or the first cache write error.
    Status shutdown_thumbnail_builder();

private:
    std::shared_ptr<BuilderCore> core_;
    PoisonMutex<std::vector<ServiceThread>> workers_;
    PoisonMutex<std::optional<ServiceThread>> writer_;
    std::mutex shutdown_mutex_;
};

// stop_thumbnail_builder on the shared state alone (also used when the writer ends).
void stop_builder_core(BuilderCore& core);
// set_worker_limit on the shared state alone (the governor and the interactive throttle).
Status set_core_worker_limit(BuilderCore& core, unsigned limit);

}  // namespace kestil::thumbs
