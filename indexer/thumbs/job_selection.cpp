// Job selection: reads on private read-only connections, filtering without the builder lock, and
// queueing under it. Every way out after a job was queued wakes the workers.
#include "indexer/thumbs/job_selection.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/thumbs/row_reading.h"
#include "indexer/video/busy_media.h"
#include "indexer/video/video_file_state.h"
#include "library/db.h"
#include "library/in_list.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"
#include "media/imaging/extensions.h"

namespace kestil::thumbs {
namespace {

struct Connections {
    db::Connection library;
    db::Connection thumbs;
    FailureMap failures;
};

Result<Connections> open_for_selection(const BuilderCore& core) {
    auto lib = db::open_read_only(core.library_db_path);
    if (!lib) return err(lib.error().display());
    auto cache = db::open_read_only(core.thumbs_db_path);
    if (!cache) return err(cache.error().display());
    auto failures = load_thumb_failures(*cache);
    if (!failures) return err(failures.error().message);
    return Connections{std::move(lib).value(), std::move(cache).value(), std::move(failures).value()};
}

db::SqlResult<std::vector<Candidate>> read_candidates(db::Statement& st) {
    std::vector<Candidate> rows;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return rows;
        auto id = column_i64(st, 0, "id");
        if (!id) return err(id.error());
        auto path = column_str(st, 1, "path");
        if (!path) return err(path.error());
        auto name = column_str(st, 2, "filename");
        if (!name) return err(name.error());
        auto kind = column_i64(st, 3, "kind");
        if (!kind) return err(kind.error());
        auto duration = column_opt_i64(st, 4, "duration_ms");
        if (!duration) return err(duration.error());
        auto size = column_i64(st, 5, "size");
        if (!size) return err(size.error());
        auto mtime = column_opt_i64(st, 6, "mtime_ns");
        if (!mtime) return err(mtime.error());
        rows.push_back(Candidate{*id, std::move(*path), std::move(*name), *kind, *duration, *size, *mtime});
    }
}

db::SqlResult<IdSet> read_current_revisions(db::Connection& thumbs, std::span<const std::int64_t> ids) {
    auto st = thumbs.prepare(store::thumbs::sql::thumb_revisions_by_ids_sql(ids.size()));
    if (!st) return err(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i) st->bind(static_cast<int>(i + 1), ids[i]);
    IdSet current;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return current;
        auto id = column_i64(*st, 0, "media_id");
        if (!id) return err(id.error());
        auto rev = column_i64(*st, 1, "rev");
        if (!rev) return err(rev.error());
        if (*rev >= kThumbRevision) current.insert(*id);
    }
}

db::SqlResult<IdSet> read_id_set(db::Statement& st) {
    IdSet ids;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return ids;
        auto id = column_i64(st, 0, "media_id");
        if (!id) return err(id.error());
        ids.insert(*id);
    }
}

std::vector<ThumbnailJob> filter_all(const std::vector<Candidate>& rows, const IdSet& current, const IdSet& sprites,
                                     const FailureMap& failures) {
    std::vector<ThumbnailJob> jobs;
    for (const auto& c : rows)
        if (auto job = filter_candidate(c, current, sprites, failures)) jobs.push_back(std::move(*job));
    return jobs;
}

// One chunk of enqueue_thumbnails: read, filter, queue. Returns the count queued.
Result<std::uint64_t> enqueue_chunk(BuilderCore& core, Connections& c, std::span<const std::int64_t> ids) {
    auto st = c.library.prepare(store::thumbs::sql::candidates_by_ids_sql(ids.size()));
    if (!st) return err(st.error().message);
    for (std::size_t i = 0; i < ids.size(); ++i) st->bind(static_cast<int>(i + 1), ids[i]);
    auto rows = read_candidates(*st);
    if (!rows) return err(rows.error().message);
    auto current = read_current_revisions(c.thumbs, ids);
    if (!current) return err(current.error().message);
    auto sprite_st = c.thumbs.prepare(store::thumbs::sql::sprites_by_ids_sql(ids.size()));
    if (!sprite_st) return err(sprite_st.error().message);
    for (std::size_t i = 0; i < ids.size(); ++i) sprite_st->bind(static_cast<int>(i + 1), ids[i]);
    auto sprites = read_id_set(*sprite_st);
    if (!sprites) return err(sprites.error().message);

    auto jobs = filter_all(*rows, *current, *sprites, c.failures);
    auto s = core.state.lock();
    // Without a writer nothing queued could ever be closed.
    if (s->writer_gone) return std::uint64_t{0};
    return queue_jobs(*s, std::move(jobs));
}

}  // namespace

db::SqlResult<FailureMap> load_thumb_failures(db::Connection& thumbs) {
    auto st = thumbs.prepare(store::thumbs::sql::kAllFailures);
    if (!st) return err(st.error());
    FailureMap map;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return map;
        std::int64_t v[5];
        static constexpr const char* kNames[] = {"media_id", "size", "mtime_ns", "decoder_rev", "error_class"};
        for (int i = 0; i < 5; ++i) {
            auto col = column_i64(*st, i, kNames[i]);
            if (!col) return err(col.error());
            v[i] = *col;
        }
        map[v[0]] = FailureRow{v[1], v[2], v[3], v[4]};
    }
}

db::SqlResult<IdSet> query_ids_in_chunks(db::Connection& thumbs, const std::optional<std::vector<std::int64_t>>& ids,
                                         const std::function<std::string(std::size_t)>& sql_for) {
    IdSet found;
    if (!ids) return found;
    auto walked = db::for_each_id_chunk(*ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        auto st = thumbs.prepare(sql_for(chunk.size()));
        if (!st) return err(st.error());
        db::bind_ids(*st, chunk);
        auto rows = read_id_set(*st);
        if (!rows) return err(rows.error());
        found.insert(rows->begin(), rows->end());
        return {};
    });
    if (!walked) return err(walked.error());
    return found;
}

bool failure_is_sticky(const Candidate& c, const FailureMap& failures) {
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
    job.path = std::move(path);
    job.size = c.size;
    job.mtime_ns = c.mtime_ns;
    return job;
}

std::uint64_t queue_jobs(BuilderState& state, std::vector<ThumbnailJob> jobs) {
    std::uint64_t queued = 0;
    for (auto& job : jobs) {
        const std::int64_t id = job.media_id;
        if (job.is_video()) {
            auto failed = state.failed_videos.find(id);
            if (failed != state.failed_videos.end()) {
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

Result<std::uint64_t> enqueue_all_thumbnails(BuilderCore& core, std::optional<std::int64_t> folder_id) {
    auto c = open_for_selection(core);
    if (!c) return err(std::move(c).error());

    IdSet current, sprites;
    std::string sql;
    if (!folder_id) {
        auto cur = c->thumbs.prepare(store::thumbs::sql::kThumbsFromRevision);
        if (!cur) return err(cur.error().message);
        cur->bind(1, kThumbRevision);
        auto cur_ids = read_id_set(*cur);
        if (!cur_ids) return err(cur_ids.error().message);
        current = std::move(*cur_ids);
        auto spr = c->thumbs.prepare(store::thumbs::sql::kAllSprites);
        if (!spr) return err(spr.error().message);
        auto spr_ids = read_id_set(*spr);
        if (!spr_ids) return err(spr_ids.error().message);
        sprites = std::move(*spr_ids);
        sql = store::thumbs::sql::candidates_sql();
    } else {
        auto st = c->library.prepare(store::media::sql::kMediaIdsOfFolder);
        if (!st) return err(st.error().message);
        st->bind(1, *folder_id);
        std::vector<std::int64_t> ids;
        for (;;) {
            auto step = st->step();
            if (!step) return err(step.error().message);
            if (*step == db::Step::Done) break;
            auto id = column_i64(*st, 0, "id");
            if (!id) return err(id.error().message);
            ids.push_back(*id);
        }
        const std::optional<std::vector<std::int64_t>> list(std::move(ids));
        auto cur = query_ids_in_chunks(c->thumbs, list, [](std::size_t n) {
            return store::thumbs::sql::thumbs_from_revision_by_ids_sql(n, kThumbRevision);
        });
        if (!cur) return err(cur.error().message);
        auto spr = query_ids_in_chunks(c->thumbs, list, store::thumbs::sql::sprites_by_ids_sql);
        if (!spr) return err(spr.error().message);
        current = std::move(*cur);
        sprites = std::move(*spr);
        sql = store::thumbs::sql::candidates_of_folder_sql();
    }
    auto st = c->library.prepare(sql);
    if (!st) return err(st.error().message);
    if (folder_id) st->bind(1, *folder_id);
    auto rows = read_candidates(*st);
    if (!rows) return err(rows.error().message);
    auto jobs = filter_all(*rows, current, sprites, c->failures);

    std::uint64_t queued = 0;
    {
        auto s = core.state.lock();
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
        for (const auto& [id, state] : s->failed_videos) ids.push_back(id);
        s->failed_videos.clear();
    }
    for (auto id : ids) release_busy_media(id);
    return enqueue_all_thumbnails(core, std::nullopt);
}

}  // namespace kestil::thumbs
