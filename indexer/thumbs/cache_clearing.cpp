// Cache clearing: hold back new jobs, wait until every taken job is written, delete rows, requeue.
// The wait also ends when the cache writer has gone, since then nothing more will be written.
#include "indexer/thumbs/cache_clearing.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/thumbs/job_selection.h"
#include "indexer/video/busy_media.h"
#include "library/db.h"
#include "library/schema.h"
#include "library/store/thumbs/cache_clear_rows.h"
#include "media/imaging/extensions.h"

namespace kestil::thumbs {
namespace {

// Keeps the ids of the rows whose file the builder can handle at all.
store::thumbs::MediaFileRow keep_thumbnailable(std::vector<std::int64_t>& ids) {
    // The callback keeps a reference to `ids`, so the vector must outlive the query that uses it.
    return [&ids](std::int64_t id, const std::string& folder, const std::string& name) {
        if (imaging::is_thumbnailable_image(join_path(folder, name))) ids.push_back(id);
    };
}

Result<std::vector<std::int64_t>> managed_thumbnailable_ids(const std::string& library_db) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    std::vector<std::int64_t> ids;
    if (auto read = store::thumbs::for_each_managed_media_file(*conn, keep_thumbnailable(ids)); !read)
        return err(read.error().message);
    return ids;
}

void end_clearing(BuilderCore& core) {
    {
        auto s = core.state.lock();
        // Cleared under the lock, which the inner scope drops before the waiting threads are
        // woken.
        s->clearing = false;
    }
    core.wake_all();
}

// Once the writer has ended, nobody lowers in_flight for jobs taken later, so waiting on the count
// alone could hang.
bool taken_jobs_outstanding(const BuilderState& s) { return s.in_flight > 0 && !s.writer_gone; }

}  // namespace

Status clear_thumbnail_rows(const std::string& thumbs_db_path, std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    auto conn = db::open_thumb_cache_db(thumbs_db_path);
    if (!conn) return err(conn.error().display());
    // The write lock from the start: the deletes then wait for other writers instead of failing.
    db::Transaction tx(*conn);  // rolls back unless committed
    if (auto r = tx.begin(); !r) return err(r.error().message);
    if (auto r = store::thumbs::delete_cache_rows(*conn, ids); !r) return err(r.error().message);
    if (auto r = tx.commit(); !r) return err(r.error().message);
    return {};
}

Result<std::uint64_t> clear_all_thumbnails(BuilderCore& core) {
    std::vector<std::int64_t> failed_ids;
    {
        auto s = core.state.lock();
        // Set before the wait, so the number of taken jobs can drain while new ones are held back.
        // The wait gives up the lock, letting the writer lower in_flight.
        s->clearing = true;
        while (taken_jobs_outstanding(*s)) core.wake.wait(s.native());
        s->queue.clear();
        s->priority.clear();
        s->jobs.clear();
        s->pending_ids.clear();
        s->running_videos = 0;
        // The ids are copied out so that release_busy_media can run after the builder lock is
        // dropped.
        for (const auto& [id, state] : s->failed_videos) failed_ids.push_back(id);
        s->failed_videos.clear();
    }
    for (auto id : failed_ids) release_busy_media(id);
    // Taken only after the builder lock is released: the cache writer locks previews first and the
    // state second, and nesting them the other way round here could deadlock.
    core.previews.lock()->clear();

    Status cleared;
    if (auto ids = managed_thumbnailable_ids(core.library_db_path); !ids)
        cleared = err(std::move(ids).error());
    else
        cleared = clear_thumbnail_rows(core.thumbs_db_path, *ids);
    // Reached whether or not the deletion worked, so the builder is not left held back.
    end_clearing(core);

    // Done even after a failed deletion, because the queue was emptied above and its jobs would
    // otherwise be lost.
    auto queued = enqueue_all_thumbnails(core, std::nullopt);
    // A successful deletion returns the queueing result, be it a count or an error. If only the
    // deletion failed, its error is returned; if both failed, the texts are joined.
    if (cleared) return queued;
    if (queued) return err(cleared.error());
    return err(i18n::tr("indexer.thumbnail_queue_recovery_failed", {{"error", queued.error()}}) + ": " +
               cleared.error());
}

Result<FolderCacheClearOutcome> clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id) {
    FolderCacheClearOutcome out;
    {
        // The connection lives only in this scope, so it is closed before the wait for taken jobs
        // begins.
        auto conn = db::open_read_only(core.library_db_path);
        if (!conn) return err(conn.error().display());
        std::vector<std::int64_t> ids;
        auto managed = store::thumbs::managed_folder_files(*conn, folder_id, keep_thumbnailable(ids));
        if (!managed) return err(managed.error().message);
        // An empty optional and a zero are different answers: the first is reported as a folder
        // not registered, the second as one not managed. Both return before `clearing` is set, so
        // there is nothing to undo.
        if (!*managed) return err(i18n::tr("indexer.thumbnail_folder_not_registered"));
        if (**managed == 0) return err(i18n::tr("indexer.thumbnail_folder_not_managed"));
        out.cleared_ids = std::move(ids);
    }
    {
        auto s = core.state.lock();
        if (s->stop) return err(i18n::tr("indexer.thumbnail_builder_stopped"));
        s->clearing = true;
        while (taken_jobs_outstanding(*s)) {
            core.wake.wait(s.native());
            if (s->stop) {
                // This return bypasses end_clearing, so the flag is reset and the others are woken
                // here.
                s->clearing = false;
                s.release();
                core.wake_all();
                return err(i18n::tr("indexer.thumbnail_builder_stopped"));
            }
        }
    }
    Status deleted = clear_thumbnail_rows(core.thumbs_db_path, out.cleared_ids);
    // The in-memory traces go only after the rows are deleted; when the deletion fails they stay
    // as they were. Previews and state are locked one after the other, never nested.
    if (deleted) {
        {
            auto previews = core.previews.lock();
            for (auto id : out.cleared_ids) previews->erase(id);
        }
        {
            auto s = core.state.lock();
            for (auto id : out.cleared_ids) s->failed_videos.erase(id);
        }
        for (auto id : out.cleared_ids) release_busy_media(id);
    }
    end_clearing(core);
    if (!deleted) return err(deleted.error());

    // The rows are already gone, so a queueing failure travels inside the outcome and the caller
    // still learns which ids were cleared.
    if (auto queued = enqueue_all_thumbnails(core, folder_id); !queued)
        out.queue_error = i18n::tr("indexer.thumbnail_folder_queue_failed", {{"error", queued.error()}});
    out.paused = core.state.lock()->paused;
    return out;
}

}  // namespace kestil::thumbs
