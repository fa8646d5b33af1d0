// Cache writer: gathering batches, two transactions per batch, events, and the bookkeeping that
// closes jobs (previews first, then the builder lock).
#include "indexer/thumbs/cache_writer.h"

#include <cstdio>
#include <ostream>
#include <thread>
#include <unordered_set>

#include "indexer/video/busy_media.h"
#include "common/diagnostic_line.h"
#include "library/db.h"
#include "library/store/media/stored_size.h"

namespace kestil::thumbs {
namespace {

// Stores finished builds from a channel in two databases and then closes their jobs.
// thumbnail_cache_writer gathers a batch and passes it to process_batch, which calls
// write_thumbnail_results. There the library half runs first and decides which results still have
// a media row; their positions and the surviving failures are what the cache half writes. Only
// after both halves does process_batch send events, update the busy-media registry and lower the
// shared counters. Errors carry a busy flag, which decides whether a half is retried and whether
// the error is kept for shutdown.
CacheWriteError failure(const db::SqliteError& e) { return CacheWriteError{e.message, e.busy()}; }
// Errors made from plain text are not busy, so they are not retried.
CacheWriteError failure(std::string text) { return CacheWriteError{std::move(text), false}; }

// Runs `attempt` until it succeeds, fails other than on a busy lock, or `limit` has passed,
// pausing between tries (50 ms, doubling up to one second). An attempt is one whole transaction
// that rolls back when it fails, so it can simply run again.
template <class Attempt>
auto retry_while_busy(Attempt&& attempt, std::chrono::milliseconds limit) -> decltype(attempt()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{50};
    for (;;) {
        auto r = attempt();
        // Also gives up when the next pause would end past the deadline. With a 100 ms limit and
        // instant failures, the tries come at 0 and 50 ms, since a further 100 ms pause would end
        // at 150. Even a zero limit allows one try.
        if (r || !r.error().busy || std::chrono::steady_clock::now() + pause > deadline) return r;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

// A failure whose media was found in the library half, held until the cache half can write its
// row.
struct KeptFailure {
    std::int64_t media_id;
    std::int64_t error_class;
    std::int64_t size;
    std::int64_t mtime_ns;
};

// The library half: colour and size of every thumbnail whose media still exists.
// Fills `result` and `kept_failures` only when it commits.
Result<std::vector<std::size_t>, CacheWriteError> write_library_half(db::Connection& library,
                                                                     WriterStatements& statements,
                                                                     std::span<const ThumbnailBuildResult> results,
                                                                     WriteOutcome& result,
                                                                     std::vector<KeptFailure>& kept_failures) {
    // Declared before the transaction, so on an early return the rollback happens before the
    // writer lock is released.
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err(failure(db::writer_lock_poisoned_error(std::move(writer))));
    db::Transaction tx(library);
    if (auto r = tx.begin(); !r) return err(failure(r.error()));
    if (auto prepared = statements.prepare_library(library); !prepared) return err(failure(prepared.error()));
    // Gathered in locals, so a try that rolls back leaves no ids behind for the next try to
    // duplicate.
    WriteOutcome out;
    std::vector<KeptFailure> failures;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (r.thumbnail) {
            auto size = store::media::stored_size(library, r.media_id);
            if (!size) return err(failure(size.error()));
            // The media row is gone; its index is not kept, so the cache half stores nothing for
            // it either.
            if (!*size) continue;
            const auto& t = *r.thumbnail;
            if (auto run = statements.set_color_and_size(r.media_id, static_cast<std::int64_t>(t.color),
                                                         static_cast<std::int64_t>(t.width),
                                                         static_cast<std::int64_t>(t.height));
                !run)
                return err(failure(run.error()));
            // Compares with the size read before the update above; one such thumbnail is enough to
            // set the flag for the whole batch.
            out.relayout = out.relayout || relayout_contribution((*size)->width, (*size)->height, t.width, t.height);
            out.ids.push_back(r.media_id);
            // Positions in `results`, not media ids, so the cache half can reach the image bytes.
            kept.push_back(i);
        } else if (r.failure_class != imaging::ThumbnailErrorClass::None) {
            auto exists = store::media::media_exists(library, r.media_id);
            if (!exists) return err(failure(exists.error()));
            if (*exists)
                failures.push_back({r.media_id, static_cast<std::int64_t>(r.failure_class), r.failure_size,
                                    r.failure_mtime_ns});
        }
    }
    if (auto c = tx.commit(); !c) return err(failure(c.error()));
    result = std::move(out);
    kept_failures = std::move(failures);
    return kept;
}

// Runs after write_library_half has returned, so the library writer lock is no longer held while
// the image bytes are written.
Result<void, CacheWriteError> write_cache_half(db::Connection& thumbs, WriterStatements& statements,
                                               std::span<const ThumbnailBuildResult> results,
                                               const std::vector<std::size_t>& kept,
                                               const std::vector<KeptFailure>& failures) {
    db::Transaction tx(thumbs);
    if (auto r = tx.begin(); !r) return err(failure(r.error()));
    if (auto prepared = statements.prepare_cache(thumbs); !prepared) return err(failure(prepared.error()));

    for (std::size_t i : kept) {
        const auto& r = results[i];
        // `kept` holds only results with a thumbnail, so the dereference is valid.
        if (auto run = statements.put_thumb(r.media_id, kThumbRevision, r.thumbnail->jpeg); !run)
            return err(failure(run.error()));
        // A stored thumbnail makes an earlier failure row for the same media obsolete.
        if (auto run = statements.delete_failure(r.media_id); !run) return err(failure(run.error()));
        if (r.sprite) {
            if (auto run = statements.put_sprite(r.media_id, *r.sprite, r.sample_duration_ms); !run)
                return err(failure(run.error()));
        }
    }
    for (const auto& f : failures) {
        if (auto run = statements.put_failure(f.media_id, f.size, f.mtime_ns, kDecoderRevision, f.error_class); !run)
            return err(failure(run.error()));
    }
    if (auto c = tx.commit(); !c) return err(failure(c.error()));
    return {};
}

// What the later steps need to know about each video in the batch, whether or not it was stored.
struct VideoNote {
    std::int64_t media_id;
    std::string path;
    std::optional<VideoFileState> file_state;
    bool complete;  // thumbnail and sprite
};

void process_batch(CacheWriterInputs& in, WriterStatements& statements, std::vector<ThumbnailBuildResult>& batch) {
    std::vector<VideoNote> videos;
    for (const auto& r : batch)
        if (r.is_video) videos.push_back({r.media_id, r.path, r.file_state, r.thumbnail && r.sprite});

    auto written = write_thumbnail_results(in.library, in.thumbs, statements, batch, in.busy_retry_limit);
    if (!written) {
        diagnostic_line("[thumbs] cache write failed: " + written.error().text);
        if (!written.error().busy) {
            auto s = in.core->state.lock();
            // Only the first error is kept; later ones are just logged.
            if (!s->first_write_error) s->first_write_error = written.error().text;
        }
        // No thumbnail of a failed batch is announced, so each of its videos is reported as
        // failed, even when the database was merely busy.
        for (const auto& v : videos) emit_video_thumbnail_progress(in.emit, v.path, v.media_id, VideoPhase::Failed);
    } else {
        if (!written->ids.empty() && in.emit) in.emit(kThumbsReady, thumbs_ready_payload(written->ids, written->relayout));
        // A video absent from this set either produced no thumbnail or lost its media row, and is
        // reported as failed.
        const std::unordered_set<std::int64_t> stored(written->ids.begin(), written->ids.end());
        for (const auto& v : videos)
            emit_video_thumbnail_progress(in.emit, v.path, v.media_id,
                                          stored.contains(v.media_id) ? VideoPhase::Stored : VideoPhase::Failed);
    }
    const bool ok = written.ok();
    for (const auto& v : videos) {
        if (!v.file_state) continue;
        // A video with a thumbnail but no sprite was reported as stored above, yet it is not
        // complete and goes to the registry with its file state.
        if (ok && v.complete)
            release_busy_media(v.media_id);
        else
            busy_media_registry_update(v.media_id, v.path, *v.file_state);
    }
    {
        // Previews before state is the lock order here; code needing both must keep it.
        auto previews = in.core->previews.lock();
        auto s = in.core->state.lock();
        // Capped at the current value so the unsigned counter cannot wrap: with 3 in flight and a
        // batch of 5, it ends at 0.
        s->in_flight -= std::min<unsigned>(s->in_flight, static_cast<unsigned>(batch.size()));
        s->running_videos -= std::min<unsigned>(s->running_videos, static_cast<unsigned>(videos.size()));
        for (const auto& v : videos) {
            previews->erase(v.media_id);
            if (ok && v.complete)
                s->failed_videos.erase(v.media_id);
            else if (v.file_state)
                s->failed_videos.insert_or_assign(v.media_id, *v.file_state);
        }
        // Photos and videos alike stop being pending whatever the outcome, so a failed batch does
        // not leave its ids marked.
        for (const auto& r : batch) s->pending_ids.erase(r.media_id);
        s.release();
    }
    in.core->wake_all();
}

// Marks the end of the writer however it comes: nothing taken from now on can be stored, so the
// service stops and the jobs counted as in flight are let go.
class WriterEndGuard {
public:
    explicit WriterEndGuard(BuilderCore& core) : core_(core) {}
    ~WriterEndGuard() {
        stop_builder_core(core_);
        {
            auto s = core_.state.lock();
            // Set under the same lock as the counters, so a waiting cache clear sees both changes
            // together; the wake below lets it look again.
            s->writer_gone = true;
            s->in_flight = 0;
            s->active = 0;
            s->running_videos = 0;
            s->pending_ids.clear();
        }
        core_.wake_all();
    }

private:
    BuilderCore& core_;
};

}  // namespace

bool relayout_contribution(std::int64_t w, std::int64_t h, std::uint32_t tw, std::uint32_t th) {
    // Without a stored size, the thumbnail is the first to supply one.
    if (w == 0 || h == 0) return true;
    // A square on either side has no orientation that could be swapped.
    if (tw == th || w == h) return false;
    // A stored 4000 x 3000 with a 240 x 320 thumbnail gives true, with a 320 x 240 one false.
    return (w > h) != (tw > th);
}

std::ostream& operator<<(std::ostream& out, const CacheWriteError& e) { return out << e.text; }

Result<WriteOutcome, CacheWriteError> write_thumbnail_results(db::Connection& library, db::Connection& thumbs,
                                                              WriterStatements& statements,
                                                              std::span<const ThumbnailBuildResult> results,
                                                              std::chrono::milliseconds busy_retry_limit) {
    WriteOutcome out;
    std::vector<KeptFailure> failures;
    // Each half gets its own deadline, so a batch may spend up to about twice the limit on
    // retries.
    auto kept = retry_while_busy([&] { return write_library_half(library, statements, results, out, failures); },
                                 busy_retry_limit);
    if (!kept) return err(std::move(kept).error());
    // The library half stays committed whatever happens to the cache half.
    auto cached = retry_while_busy([&] { return write_cache_half(thumbs, statements, results, *kept, failures); },
                                   busy_retry_limit);
    // The ids gathered by the library half are dropped with this return, so the caller cannot
    // announce thumbnails that were not cached.
    if (!cached) return err(std::move(cached).error());
    return out;
}

void thumbnail_cache_writer(CacheWriterInputs inputs) {
    // Declared first, so it is destroyed after the other locals, on a normal return and when an
    // exception unwinds. The parameter outlives it, which keeps the core reference valid.
    WriterEndGuard end(*inputs.core);
    // Destroyed before the connections in `inputs`, as prepared statements must be.
    WriterStatements statements;
    for (;;) {
        auto first = inputs.results.recv();
        if (!first) return;
        std::vector<ThumbnailBuildResult> batch;
        batch.push_back(std::move(*first));
        while (batch.size() < kWriteBatchLimit) {
            ThumbnailBuildResult next;
            // The wait applies to each further result, not to the batch: 63 more results at just
            // under 30 ms apart take almost 1.9 seconds. A closed channel also ends the gathering,
            // and the batch is still written before the next recv returns nothing.
            if (inputs.results.recv_timeout(kBatchGatherWait, next) != RecvStatus::Ok) break;
            batch.push_back(std::move(next));
        }
        process_batch(inputs, statements, batch);
    }
}

}  // namespace kestil::thumbs
