// MediaBatchRows. The upsert has no RETURNING clause: SQLite runs RETURNING through a temporary
// table on every row, which made it the costliest part of storing a file. Rows go several to a
// statement; their ids come from the rowids a statement of only new rows must have taken
// (checked), else from a lookup of each row by its key.
#include "library/store/scan/media_batch_rows.h"

#include <limits>
#include <utility>

#include "common/path_key.h"
#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/media/media_upsert_sql.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::scan {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Runs a one-integer query to its single row; `fallback` when it yields NULL.
db::SqlResult<std::int64_t> scalar_or(db::Statement& st, std::int64_t fallback) {
    auto step = st.step();
    if (!step) return err(step.error());
    std::int64_t v = fallback;
    if (*step == db::Step::Row) {
        auto read = db::read_opt_int(st, 0, kMin, kMax);
        if (!read) return err(std::move(read).error());
        if (*read) v = **read;
    }
    st.reset();
    return v;
}

// Binds one row's parameters from `base` on (a linked row binds the link's two as well).
void bind_upsert_row(db::Statement& up, int base, const BatchMediaRow& row, bool linked) {
    int at = base;
    up.bind(++at, row.folder_id);
    up.bind(++at, row.filename);
    up.bind(++at, row.kind);
    up.bind(++at, row.size);
    up.bind(++at, row.mtime);
    up.bind(++at, row.mtime_ns);
    if (linked) {
        up.bind(++at, parent_path(*row.duplicate_of_path));
        up.bind(++at, file_name(*row.duplicate_of_path));
    }
    up.bind(++at, row.width);
    up.bind(++at, row.height);
    up.bind(++at, row.taken_at);
    up.bind(++at, row.tz_offset_min);
    up.bind(++at, row.lat);
    up.bind(++at, row.lon);
    up.bind(++at, row.color);
    up.bind(++at, row.duration_ms);
    if (row.camera) up.bind(++at, *row.camera);
    else up.bind_null(++at);
}

// Rows per statement: the largest power of two that fits the run, so a scan prepares at most a
// handful of statement sizes however its batches fall.
std::size_t rows_per_statement(std::size_t run, std::size_t most) {
    std::size_t n = 1;
    while (n * 2 <= run && n * 2 <= most) n *= 2;
    return n;
}

}  // namespace

db::SqlResult<std::optional<std::string>> MediaBatchRows::folder_path(std::int64_t folder_id) {
    auto find = s_.library.get(store::folders::sql::kFolderPathById);
    if (!find) return err(find.error());
    (*find)->bind(1, folder_id);
    auto step = (*find)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return std::optional<std::string>();
    auto path = db::read_text(**find, 0);
    if (!path) return err(std::move(path).error());
    (*find)->reset();
    return std::optional<std::string>(std::move(*path));
}

const std::string& MediaBatchRows::upsert_text(std::size_t rows, bool keep_appearance, bool linked) {
    const auto key = std::tuple{rows, keep_appearance, linked};
    auto it = upsert_texts_.find(key);
    if (it == upsert_texts_.end())
        it = upsert_texts_.emplace(key, store::media::sql::upsert_sql(rows, keep_appearance, linked)).first;
    return it->second;
}

db::SqlResult<std::vector<std::int64_t>> MediaBatchRows::upsert(const std::vector<BatchMediaRow>& rows,
                                                                std::size_t max_rows_per_statement) {
    db::StatementCache& library = s_.library;
    std::vector<std::int64_t> out;
    out.reserve(rows.size());
    // The first statement runs alone: once it has written, this transaction holds the write
    // lock, and the largest id can be read without anyone adding rows meanwhile.
    bool wrote = false;
    std::int64_t max_id = 0;  // the largest id, while max_known
    bool max_known = false;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size();) {
        // Rows with a link look the original up in `media`, which SQLite would otherwise have to
        // copy aside first for a statement of several rows: they go one at a time.
        const bool keep = rows[i].keep_appearance;
        const bool linked = rows[i].duplicate_of_path != nullptr;
        std::size_t run = 1;
        while (!linked && i + run < rows.size() && rows[i + run].keep_appearance == keep &&
               !rows[i + run].duplicate_of_path)
            ++run;
        const std::size_t n = wrote ? rows_per_statement(run, max_rows_per_statement) : 1;
        if (n > 1 && !max_known) {
            auto q = library.get(store::media::sql::kMaxMediaId);
            if (!q) return err(q.error());
            auto v = scalar_or(**q, 0);
            if (!v) return err(v.error());
            max_id = *v;
            max_known = true;
        }
        auto up = library.get(upsert_text(n, keep, linked));
        if (!up) return err(up.error());
        const int params = linked ? store::media::sql::kLinkedUpsertParams : store::media::sql::kUpsertParams;
        for (std::size_t k = 0; k < n; ++k) bind_upsert_row(**up, static_cast<int>(k) * params, rows[i + k], linked);
        const std::int64_t rowid_before = library.connection().last_insert_rowid();
        if (auto done = (*up)->run(); !done) return err(done.error());
        (*up)->reset();
        wrote = true;
        const std::int64_t rowid_after = library.connection().last_insert_rowid();
        ids.clear();
        if (n == 1) {
            // A changed last rowid means the row was inserted; otherwise it was updated in place.
            if (rowid_after != rowid_before) ids.push_back(rowid_after);
            max_known = false;
        } else {
            // Every row new: then they took the ids after the largest one, in their order.
            bool all_new = max_id <= kMax - static_cast<std::int64_t>(n) &&
                           rowid_after == max_id + static_cast<std::int64_t>(n);
            if (all_new) {
                auto q = library.get(store::media::sql::kCountMediaAboveId);
                if (!q) return err(q.error());
                (*q)->bind(1, max_id);
                auto count = scalar_or(**q, 0);
                if (!count) return err(count.error());
                all_new = *count == static_cast<std::int64_t>(n);
            }
            if (all_new) {
                for (std::size_t k = 1; k <= n; ++k) ids.push_back(max_id + static_cast<std::int64_t>(k));
                max_id = rowid_after;
            } else {
                max_known = false;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (ids.size() == n) {
                out.push_back(ids[k]);
                continue;
            }
            auto look = library.get(store::media::sql::kMediaIdByName);
            if (!look) return err(look.error());
            (*look)->bind(1, rows[i + k].folder_id).bind(2, rows[i + k].filename);
            auto found = scalar_or(**look, -1);
            if (!found) return err(found.error());
            if (*found < 0) return err(db::SqliteError{SQLITE_ERROR, "media upsert returned no id"});
            out.push_back(*found);
        }
        i += n;
    }
    return out;
}

db::SqlStatus MediaBatchRows::refresh_sort_keys(const std::vector<std::int64_t>& folders) {
    for (const std::int64_t f : folders) {
        auto sort = s_.library.get(store::folders::sql::kRefreshSortKeyOfFolder);
        if (!sort) return err(sort.error());
        (*sort)->bind(1, f);
        if (auto r = (*sort)->run(); !r) return err(r.error());
    }
    return {};
}

db::SqlStatus MediaBatchRows::update_thumbnail_cache(const std::vector<ThumbCacheUpdate>& updates) {
    if (updates.empty()) return {};
    db::StatementCache& thumbs = s_.thumbs;
    db::Transaction tx(thumbs.connection());
    if (auto r = tx.begin(); !r) return err(r.error());
    // Deleting a key above the largest one present changes nothing. The largest keys are read
    // only once this transaction writes (so nobody else can add rows meanwhile); new media ids
    // then skip both deletes.
    bool writing = false;
    std::optional<std::int64_t> max_thumb, max_sprite;
    for (const auto& w : updates) {
        if (writing && !max_thumb) {
            for (auto [sql, out] : {std::pair{store::thumbs::sql::kMaxThumbMediaId, &max_thumb},
                                    std::pair{store::thumbs::sql::kMaxSpriteMediaId, &max_sprite}}) {
                auto q = thumbs.get(sql);
                if (!q) return err(q.error());
                auto v = scalar_or(**q, kMin);
                if (!v) return err(v.error());
                *out = *v;
            }
        }
        if (w.quick_jpeg) {
            auto put = thumbs.get(store::thumbs::sql::kPutThumb);
            if (!put) return err(put.error());
            (*put)->bind(1, w.media_id).bind(2, 1).bind_blob(3, w.quick_jpeg->data(), w.quick_jpeg->size());
            if (auto r = (*put)->run(); !r) return err(r.error());
            (*put)->reset();
            if (max_thumb && w.media_id > *max_thumb) max_thumb = w.media_id;
        } else {
            const bool thumb_may_exist = !max_thumb || w.media_id <= *max_thumb;
            const bool sprite_may_exist = !max_sprite || w.media_id <= *max_sprite;
            for (auto [sql, needed] : {std::pair{store::thumbs::sql::kDeleteThumbOfMedia, thumb_may_exist},
                                       std::pair{store::thumbs::sql::kDeleteSpriteOfMedia, sprite_may_exist}}) {
                if (!needed) continue;
                auto del = thumbs.get(sql);
                if (!del) return err(del.error());
                (*del)->bind(1, w.media_id);
                if (auto r = (*del)->run(); !r) return err(r.error());
                (*del)->reset();
            }
        }
        writing = true;
    }
    return tx.commit();
}

db::SqlStatus delete_all_thumbnails(db::Connection& thumbs) {
    return thumbs.exec(store::thumbs::sql::kDeleteAllThumbnails);
}

}  // namespace kestil::store::scan
