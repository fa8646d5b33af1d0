// Job selection: reads on private read-only connections, filtering without the builder lock, and
// queueing under it. Every way out after a job was queued wakes the workers.
#include "indexer/thumbs/job_selection.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/video/busy_media.h"
#include "indexer/video/video_file_state.h"
#include "library/db.h"
#include "media/imaging/extensions.h"

namespace kestil::thumbs {
namespace {

// Turns candidate media rows into queued thumbnail jobs. A call opens its connections and failure
// map once, filters the rows it reads against what the cache already holds, and passes the
// survivors to queue_jobs, which drops those already pending or known to fail. The chunked path
// serves a given list of ids, the other path the whole library or one folder, and retrying failed
// videos forgets their failures before taking that second path. The returned count covers only
// jobs that were new.
struct Connections {
    db::Connection library;
    db::Connection thumbs;
    FailureMap failures;
};

// The failure map is read here once, so every chunk of one call is judged by the same failures;
// one recorded while the call runs is not seen.
Result<Connections> open_for_selection(const BuilderCore& core) {
    auto lib = db::open_read_only(core.library_db_path);
    if (!lib) return err(lib.error().display());
    auto cache = db::open_read_only(core.thumbs_db_path);
    if (!cache) return err(cache.error().display());
    auto failures = store::thumbs::thumb_failures(*cache);
    if (!failures) return err(failures.error().message);
    return Connections{std::move(lib).value(), std::move(cache).value(), std::move(failures).value()};
}

std::vector<ThumbnailJob> filter_all(const std::vector<Candidate>& rows, const IdSet& current, const IdSet& sprites,
                                     const FailureMap& failures) {
    std::vector<ThumbnailJob> jobs;
    for (const auto& c : rows)
        if (auto job = filter_candidate(c, current, sprites, failures)) jobs.push_back(std::move(*job));
    return jobs;
}

// Moves the ids a read found into `into`, or gives the read's error text.
Status take_ids(db::SqlResult<IdSet> read, IdSet& into) {
    if (!read) return err(read.error().message);
    into = std::move(*read);
    return {};
}

// One chunk of enqueue_thumbnails: read, filter, queue. Returns the count queued.
Result<std::uint64_t> enqueue_chunk(BuilderCore& core, Connections& c, std::span<const std::int64_t> ids) {
    // The three reads use the same ids, so the two sets need to cover only this chunk for the
    // filter to be right.
    auto rows = store::thumbs::candidates_among(c.library, ids);
    if (!rows) return err(rows.error().message);
    auto current = store::thumbs::thumbs_from_revision_among(c.thumbs, ids, kThumbRevision);
    if (!current) return err(current.error().message);
    auto sprites = store::thumbs::sprites_among(c.thumbs, ids);
    if (!sprites) return err(sprites.error().message);

    // Filtering comes before the lock because filter_candidate may go to the disk for a video's
    // file state.
    auto jobs = filter_all(*rows, *current, *sprites, c.failures);
    auto s = core.state.lock();
    // Without a writer nothing queued could ever be closed.
    if (s->writer_gone) return std::uint64_t{0};
    return queue_jobs(*s, std::move(jobs));
}

}  // namespace

// The size, modification time and decoder revision must all match the recorded failure. A file
// that failed at 500 bytes and now has 501 is tried again, and so is an unchanged file once
// kDecoderRevision differs from the recorded one.
bool failure_is_sticky(const Candidate& c, const FailureMap& failures) {
    // Without a modification time an unchanged file cannot be recognised, so the failure does not
    // hold.
    if (!c.mtime_ns) return false;
    auto it = failures.find(c.media_id);
    if (it == failures.end()) return false;
    const FailureRow& f = it->second;
    return f.size == c.size && f.mtime_ns == *c.mtime_ns && f.decoder_rev == kDecoderRevision &&
           f.error_class >= 1 && f.error_class <= 3;
}

std::optional<ThumbnailJob> filter_candidate(const Candidate& c, const IdSet& current, const IdSet& sprites,
                                             const FailureMap& failures) {
    const bool video = c.kind == static_cast<std::int64_t>(MediaKind::Video);
    std::string path = join_path(c.folder_path, c.filename);
    // A photo is done once its thumbnail is current. A video needs its sprite as well, so one with
    // a current thumbnail but no sprite still gets a job.
    if (current.contains(c.media_id) && (!video || sprites.contains(c.media_id))) return std::nullopt;
    if (failure_is_sticky(c, failures)) return std::nullopt;
    if (!imaging::is_thumbnailable_image(path)) return std::nullopt;
    ThumbnailJob job;
    job.media_id = c.media_id;
    job.kind = video ? MediaKind::Video : MediaKind::Photo;
    if (video) {
        job.duration_ms = c.duration_ms;
        // A video that cannot be opened now is queued without a state; its failure is then not recorded.
        if (auto state = video_file_state(path)) job.file_state = *state;
    }
    // The path is moved only here, since the extension check and video_file_state above still read
    // it.
    job.path = std::move(path);
    job.size = c.size;
    job.mtime_ns = c.mtime_ns;
    return job;
}

// The caller must hold the state lock. Given photos 7, 7 and 9 while 9 is already pending, it
// queues 7 once and returns 1.
std::uint64_t queue_jobs(BuilderState& state, std::vector<ThumbnailJob> jobs) {
    std::uint64_t queued = 0;
    for (auto& job : jobs) {
        // The id is copied first because the job is moved into the map below.
        const std::int64_t id = job.media_id;
        if (job.is_video()) {
            auto failed = state.failed_videos.find(id);
            if (failed != state.failed_videos.end()) {
                // A video that failed in exactly this file state is skipped. If the file has
                // changed, or its state could not be read, the old failure is dropped and the
                // video may be queued.
                if (job.file_state && *job.file_state == failed->second) continue;
                state.failed_videos.erase(failed);
            }
        }
        if (state.pending_ids.contains(id)) continue;
        state.pending_ids.insert(id);
        state.queue.push_back(id);
        state.jobs.insert_or_assign(id, std::move(job));
        ++queued;
    }
    return queued;
}

// With 300 ids the chunks hold 128, 128 and 44. An error ends the loop and hides the count of the
// earlier chunks, though their jobs remain.
Result<std::uint64_t> enqueue_thumbnails(BuilderCore& core, std::span<const std::int64_t> ids) {
    auto c = open_for_selection(core);
    if (!c) return err(std::move(c).error());
    std::uint64_t total = 0;
    for (std::size_t start = 0; start < ids.size(); start += kCandidateChunk) {
        const std::size_t n = std::min(kCandidateChunk, ids.size() - start);
        auto queued = enqueue_chunk(core, *c, ids.subspan(start, n));
        if (!queued) {
            // Jobs of earlier chunks stay queued; their workers must still hear of them.
            if (total > 0) core.wake_all();
            return err(std::move(queued).error());
        }
        total += *queued;
    }
    core.wake_all();
    return total;
}

// The current thumbnails and sprites are read before the candidate rows. A medium that joins the
// folder after its ids were read is in neither set, so it counts as lacking a thumbnail.
Result<std::uint64_t> enqueue_all_thumbnails(BuilderCore& core, std::optional<std::int64_t> folder_id) {
    auto c = open_for_selection(core);
    if (!c) return err(std::move(c).error());

    IdSet current, sprites;
    if (!folder_id) {
        if (auto r = take_ids(store::thumbs::thumbs_from_revision(c->thumbs, kThumbRevision), current); !r)
            return err(std::move(r).error());
        if (auto r = take_ids(store::thumbs::all_sprites(c->thumbs), sprites); !r) return err(std::move(r).error());
    } else {
        auto ids = store::thumbs::media_ids_of_folder(c->library, *folder_id);
        if (!ids) return err(ids.error().message);
        if (auto r = take_ids(store::thumbs::thumbs_from_revision_in_chunks(c->thumbs, *ids, kThumbRevision), current); !r)
            return err(std::move(r).error());
        if (auto r = take_ids(store::thumbs::sprites_in_chunks(c->thumbs, *ids), sprites); !r)
            return err(std::move(r).error());
    }
    auto rows = store::thumbs::candidates(c->library, folder_id);
    if (!rows) return err(rows.error().message);
    auto jobs = filter_all(*rows, current, sprites, c->failures);

    std::uint64_t queued = 0;
    {
        auto s = core.state.lock();
        // The flag is tested under the same lock that stop_builder_core sets it under, so this
        // call cannot refill the lists which the stop has emptied.
        if (s->stop) return err(i18n::tr("indexer.thumbnail_builder_stopped"));
        queued = queue_jobs(*s, std::move(jobs));
    }
    core.wake_all();
    return queued;
}

Result<std::uint64_t> retry_failed_videos(BuilderCore& core) {
    std::vector<std::int64_t> ids;
    {
        auto s = core.state.lock();
        // The ids are copied before the map is cleared, so that the busy marks can be released
        // after the lock is gone.
        for (const auto& [id, state] : s->failed_videos) ids.push_back(id);
        s->failed_videos.clear();
    }
    for (auto id : ids) release_busy_media(id);
    return enqueue_all_thumbnails(core, std::nullopt);
}

}  // namespace kestil::thumbs
