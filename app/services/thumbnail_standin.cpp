// The stand-in thumbnail build service.
#include "app/services/thumbnail_standin.h"

#include "common/channel.h"

namespace kestil::app {

namespace {

// Runs queued callables on worker threads and counts their results on one writer thread. They
// share one lock-guarded record: submit adds jobs, workers take them while the limit and the pause
// flag allow, and the writer lowers the in-flight count. The starter must run start_workers,
// start_cache_writer and finish in that order, since the later steps take over the receiver and
// the threads that the earlier ones made.
struct JobDone {};  // what a worker hands the cache writer
constexpr std::size_t kResultCapacity = 256;

void worker_loop(std::shared_ptr<StandInThumbQueue> q, Sender<JobDone> results) {
    for (;;) {
        std::function<void()> job;
        {
            auto d = q->data.lock();
            q->wake.wait(d.native(), [&] {
                // With worker_limit 2 and two active jobs, a third worker sleeps even if jobs are
                // queued. A stop overrides the pause and the limit, so sleeping workers wake to
                // leave.
                return d->stopped || (!d->paused && d->active < d->worker_limit && !d->jobs.empty());
            });
            if (d->stopped) return;
            job = std::move(d->jobs.front());
            d->jobs.pop_front();
            ++d->active;
            ++d->in_flight;
        }
        // Runs without the lock, so a long job does not hold up other workers, the writer or pause
        // calls.
        job();
        (void)results.send(JobDone{});
        {
            auto d = q->data.lock();
            // Frees the worker's slot; in_flight is lowered by the writer, not here.
            --d->active;
        }
        q->wake.notify_all();
    }
}

// Handles results in batches; ends once every worker is gone and the channel is drained.
void writer_loop(StandInThumbQueue* q, Receiver<JobDone>& results) {
    while (auto first = results.recv()) {
        std::uint64_t batch = 1;
        JobDone more;
        while (results.try_recv(more) == RecvStatus::Ok) ++batch;
        {
            auto d = q->data.lock();
            // With 5 in flight and a batch of 3, 2 remain; a batch larger than the count gives 0,
            // where plain unsigned subtraction would wrap.
            d->in_flight = d->in_flight > batch ? d->in_flight - batch : 0;
        }
        q->wake.notify_all();
    }
}

}  // namespace

StandInThumbnailService::StandInThumbnailService(std::shared_ptr<StandInThumbQueue> queue,
                                                 std::vector<ServiceThread> workers, ServiceThread writer)
    : queue_(std::move(queue)), workers_(std::move(workers)), writer_(std::move(writer)) {}

void StandInThumbnailService::set_paused(bool paused) {
    {
        auto d = queue_->data.lock();
        d->paused = paused;
    }
    queue_->wake.notify_all();
}

ThumbnailPauseView StandInThumbnailService::pause_view() {
    auto d = queue_->data.lock();
    return {d->paused, d->in_flight};
}

unsigned StandInThumbnailService::worker_limit() { return queue_->data.lock()->worker_limit; }

void StandInThumbnailService::stop() {
    {
        auto d = queue_->data.lock();
        d->stopped = true;
        d->paused = false;
        // Jobs not yet started are dropped; running ones finish.
        d->jobs.clear();
    }
    queue_->wake.notify_all();
}

std::optional<std::string> StandInThumbnailService::shutdown() {
    std::lock_guard lock(shutdown_mutex_);
    stop();
    bool worker_failed = false;
    // Workers are joined before the writer, whose loop ends only when their senders are gone.
    for (auto& w : workers_)
        if (!w.join()) worker_failed = true;
    workers_.clear();
    const bool writer_failed = !writer_.join();
    if (worker_failed) return std::string("thumbnail worker panicked");
    if (writer_failed) return std::string("thumbnail writer panicked");
    return std::nullopt;
}

bool StandInThumbnailService::submit(std::function<void()> job) {
    {
        auto d = queue_->data.lock();
        // Checked under the lock that stop() takes, so no job can slip in after the queue was
        // cleared.
        if (d->stopped) return false;
        d->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_all();
    return true;
}

void StandInThumbnailStarter::start_workers(const ThumbnailPlan& plan, const AppHandle&) {
    {
        auto d = queue_->data.lock();
        d->worker_limit = plan.initial_limit;
        d->video_cap = plan.video_cap;
    }
    auto [sender, receiver] = make_channel<JobDone>(kResultCapacity);
    // All threads start at once, but the limit decides how many run jobs: with 8 threads and a
    // limit of 3, five wait.
    for (unsigned i = 0; i < plan.worker_count; ++i)
        workers_.emplace_back([q = queue_, s = sender] { worker_loop(q, s); });
    // Our own sender goes here, so the channel closes once every worker has ended.
    receiver_ = std::make_shared<Receiver<JobDone>>(std::move(receiver));
}

void StandInThumbnailStarter::start_cache_writer(db::Connection library, db::Connection thumbs, const AppHandle&) {
    // The cast must name the type that start_workers stored, as the void pointer gives no means to
    // check it.
    auto receiver = std::static_pointer_cast<Receiver<JobDone>>(std::move(receiver_));
    // The writer owns both connections; they close when its thread ends.
    auto connections = std::make_shared<std::pair<db::Connection, db::Connection>>(std::move(library), std::move(thumbs));
    writer_ = ServiceThread([q = queue_, receiver, connections] { writer_loop(q.get(), *receiver); });
}

std::shared_ptr<ThumbnailService> StandInThumbnailStarter::finish(const db::DataPaths&) {
    return std::make_shared<StandInThumbnailService>(queue_, std::move(workers_), std::move(writer_));
}

}  // namespace kestil::app
