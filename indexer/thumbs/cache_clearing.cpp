// Cache clearing: hold back new jobs, wait until every taken job is written, delete rows, requeue.
// The wait also ends when the cache writer has gone, since then nothing more will be written.
#include "indexer/thumbs/cache_clearing.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/thumbs/job_selection.h"
#include "indexer/thumbs/row_reading.h"
#include "indexer/video/busy_media.h"
#include "library/db.h"
#include "library/schema.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"
#include "media/imaging/extensions.h"

namespace kestil::thumbs {
namespace {

// Ids of the rows (id, folder path, file name) whose file the builder can handle at all.
Result<std::vector<std::int64_t>> thumbnailable_ids(db::Statement& st) {
    std::vector<std::int64_t> ids;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error().message);
        if (*step == db::Step::Done) return ids;
        auto id = column_i64(st, 0, "id");
        if (!id) return err(id.error().message);
        auto path = column_str(st, 1, "path");
        if (!path) return err(path.error().message);
        auto name = column_str(st, 2, "filename");
        if (!name) return err(name.error().message);
        if (imaging::is_thumbnailable_image(join_path(*path, *name))) ids.push_back(*id);
    }
}

Result<std::vector<std::int64_t>> managed_thumbnailable_ids(const std::string& library_db) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    auto st = conn->prepare(store::media::sql::kManagedMediaFiles);
    if (!st) return err(st.error().message);
    return thumbnailable_ids(*st);
}

void end_clearing(BuilderCore& core) {
    {
        auto s = core.state.lock();
        s->clearing = false;
    }
    core.wake_all();
}

bool taken_jobs_outstanding(const BuilderState& s) { return s.in_flight > 0 && !s.writer_gone; }

}  // namespace

Status clear_thumbnail_rows(const std::string& thumbs_db_path, std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    auto conn = db::open_thumb_cache_db(thumbs_db_path);
    if (!conn) return err(conn.error().display());
    // The write lock from the start: the deletes then wait for other writers instead of failing.
    db::Transaction tx(*conn);  // rolls back unless committed
    if (auto r = tx.begin(); !r) return err(r.error().message);
    auto fail = [](const db::SqliteError& e) -> Status { return err(e.message); };
    if (auto r = conn->exec(store::thumbs::sql::kCreateClearList); !r)
        return fail(r.error());
    {
        auto ins = conn->prepare(store::thumbs::sql::kAddToClearList);
        if (!ins) return fail(ins.error());
        for (auto id : ids) {
            ins->reset();
            ins->bind(1, id);
            if (auto r = ins->run(); !r) {
                ins->reset();
                return fail(r.error());
            }
        }
    }
    for (const char* sql : {store::thumbs::sql::kDeleteThumbsOfClearList,
                            store::thumbs::sql::kDeleteSpritesOfClearList,
                            store::thumbs::sql::kDeleteFailuresOfClearList})
        if (auto r = conn->exec(sql); !r) return fail(r.error());
    if (auto r = tx.commit(); !r) return fail(r.error());
    return {};
}

Result<std::uint64_t> clear_all_thumbnails(BuilderCore& core) {
    std::vector<std::int64_t> failed_ids;
    {
        auto s = core.state.lock();
        s->clearing = true;
        while (taken_jobs_outstanding(*s)) core.wake.wait(s.native());
        s->queue.clear();
        s->priority.clear();
        s->jobs.clear();
        s->pending_ids.clear();
        s->running_videos = 0;
        for (const auto& [id, state] : s->failed_videos) failed_ids.push_back(id);
        s->failed_videos.clear();
    }
    for (auto id : failed_ids) release_busy_media(id);
    core.previews.lock()->clear();

    Status cleared;
    if (auto ids = managed_thumbnailable_ids(core.library_db_path); !ids)
        cleared = err(std::move(ids).error());
    else
        cleared = clear_thumbnail_rows(core.thumbs_db_path, *ids);
    end_clearing(core);

    auto queued = enqueue_all_thumbnails(core, std::nullopt);
    if (cleared) return queued;
    if (queued) return err(cleared.error());
    return err(i18n::tr("indexer.thumbnail_queue_recovery_failed", {{"error", queued.error()}}) + ": " +
               cleared.error());
}

Result<FolderCacheClearOutcome> clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id) {
    FolderCacheClearOutcome out;
    {
        auto conn = db::open_read_only(core.library_db_path);
        if (!conn) return err(conn.error().display());
        auto st = conn->prepare(store::folders::sql::kFolderManagedById);
        if (!st) return err(st.error().message);
        st->bind(1, folder_id);
        auto step = st->step();
        if (!step) return err(step.error().message);
        if (*step == db::Step::Done) return err(i18n::tr("indexer.thumbnail_folder_not_registered"));
        auto managed = column_i64(*st, 0, "managed");
        if (!managed) return err(managed.error().message);
        if (*managed == 0) return err(i18n::tr("indexer.thumbnail_folder_not_managed"));

        auto rows = conn->prepare(store::media::sql::kManagedMediaFilesOfFolder);
        if (!rows) return err(rows.error().message);
        rows->bind(1, folder_id);
        auto ids = thumbnailable_ids(*rows);
        if (!ids) return err(std::move(ids).error());
        out.cleared_ids = std::move(*ids);
    }
    {
        auto s = core.state.lock();
        if (s->stop) return err(i18n::tr("indexer.thumbnail_builder_stopped"));
        s->clearing = true;
        while (taken_jobs_outstanding(*s)) {
            core.wake.wait(s.native());
            if (s->stop) {
                s->clearing = false;
                s.release();
                core.wake_all();
                return err(i18n::tr("indexer.thumbnail_builder_stopped"));
            }
        }
    }
    Status deleted = clear_thumbnail_rows(core.thumbs_db_path, out.cleared_ids);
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

    if (auto queued = enqueue_all_thumbnails(core, folder_id); !queued)
        out.queue_error = i18n::tr("indexer.thumbnail_folder_queue_failed", {{"error", queued.error()}});
    out.paused = core.state.lock()->paused;
    return out;
}

}  // namespace kestil::thumbs
