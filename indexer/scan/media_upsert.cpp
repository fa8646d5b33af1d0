// insert_media_batch: folder lookups, the filter, the duplicate re-check, the library.db
// transaction under the writer lock, then the thumbs.db transaction without it.
//
// The upsert has no RETURNING clause: SQLite runs RETURNING through a temporary table on every
// row, which made it the costliest part of storing a file. Rows go several to a statement; their
// ids come from the rowids a statement of only new rows must have taken (checked), else from a
// lookup of each row by its key.
#include "indexer/scan/media_upsert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

#include "common/path_key.h"
#include "indexer/scan/batch_policy.h"
#include "indexer/scan/folder_rows.h"
#include "indexer/scan/recently_removed.h"
#include "library/db.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/media/media_upsert_sql.h"
#include "library/store/thumbs/thumb_sql.h"
#include "userdata/sidecar/reader.h"

namespace kestil::indexer {

namespace {

constexpr const char* kMediaIdSql = store::media::sql::kMediaIdByName;

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    auto id = file_identity(fd);
    ::close(fd);
    if (!id) return std::nullopt;
    return *id;
}

// The link stays only while both files are exactly as the duplicate pass compared them.
void recheck_duplicate_link(const std::string& folder_path, ScanBatchItem& item) {
    FileRecord& r = item.record;
    if (!r.duplicate_of_path) return;
    bool keep = r.identity && r.original_identity;
    if (keep) {
        auto own = identity_of(join_path(folder_path, r.filename));
        keep = own && *own == *r.identity;
    }
    if (keep) {
        auto original = identity_of(*r.duplicate_of_path);
        keep = original && *original == *r.original_identity;
    }
    if (!keep) {
        r.duplicate_of_path.reset();
        r.original_identity.reset();
        r.keep_appearance = false;
        item.keep_appearance = false;
    }
}

}  // namespace

bool keep_batch_item(const FolderPathMap& paths, const FolderExcludedMap& excluded, const ScanBatchItem& item) {
    auto p = paths.find(item.folder_id);
    if (p == paths.end()) return true;
    auto ex = excluded.find(item.folder_id);
    if (ex != excluded.end() && ex->second.count(slashes(item.record.filename))) return false;
    RecentlyRemovedFiles* registry = recently_removed_files();
    if (!registry) return true;
    const std::string full = slashes(join_path(p->second, item.record.filename));
    if (!registry->matches(full, static_cast<std::uint64_t>(item.record.size), item.record.mtime,
                           item.record.mtime_ns))
        return true;
    // Removed a moment ago with this size and time: keep it only when it is back on disk.
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0;
}

namespace {

// Runs a one-integer query to its single row; `fallback` when it yields NULL.
db::SqlResult<std::int64_t> scalar_or(db::Statement& st, std::int64_t fallback) {
    auto step = st.step();
    if (!step) return err(step.error());
    const std::int64_t v = *step == db::Step::Row && !st.is_null(0) ? st.column_int(0) : fallback;
    st.reset();
    return v;
}

// Binds one row's parameters from `base` on (a linked row binds the link's two as well).
void bind_upsert_row(db::Statement& up, int base, const ScanBatchItem& item, bool linked) {
    const FileRecord& r = item.record;
    const media::MediaMetadata& m = item.metadata;
    int at = base;
    up.bind(++at, item.folder_id);
    up.bind(++at, r.filename);
    up.bind(++at, static_cast<int>(r.kind));
    up.bind(++at, r.size);
    up.bind(++at, r.mtime);
    up.bind(++at, r.mtime_ns);
    if (linked) {
        up.bind(++at, parent_path(*r.duplicate_of_path));
        up.bind(++at, file_name(*r.duplicate_of_path));
    }
    up.bind(++at, static_cast<std::int64_t>(m.width));
    up.bind(++at, static_cast<std::int64_t>(m.height));
    up.bind(++at, m.taken_at ? *m.taken_at : r.modified_local_ms);
    up.bind(++at, m.tz_offset_min ? std::optional<std::int64_t>(*m.tz_offset_min) : std::nullopt);
    if (m.gps) {
        up.bind(++at, m.gps->lat);
        up.bind(++at, m.gps->lon);
    } else {
        up.bind_null(++at);
        up.bind_null(++at);
    }
    if (item.quick_thumbnail) up.bind(++at, static_cast<std::int64_t>(item.quick_thumbnail->mean_rgb));
    else up.bind_null(++at);
    up.bind(++at, m.duration_ms);
    up.bind(++at, m.camera);
}

// Rows per statement: the largest power of two that fits the run, so a scan prepares at most a
// handful of statement sizes however its batches fall.
std::size_t rows_per_statement(std::size_t run) {
    std::size_t n = 1;
    while (n * 2 <= run && n * 2 <= kMaxRowsPerUpsert) n *= 2;
    return n;
}

}  // namespace

const std::string& MediaBatchWriter::upsert_text(std::size_t rows, bool keep_appearance, bool linked) {
    const auto key = std::tuple{rows, keep_appearance, linked};
    auto it = upsert_texts_.find(key);
    if (it == upsert_texts_.end()) it = upsert_texts_.emplace(key, store::media::sql::upsert_sql(rows, keep_appearance, linked)).first;
    return it->second;
}

ScanResult<MediaBatchResult> MediaBatchWriter::insert(std::vector<ScanBatchItem> batch, const ScanControl& control,
                                                      std::vector<StoredMediaRow>* stored,
                                                      const std::vector<std::int64_t>& sort_key_folders) {
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    MediaBatchResult result;
    if (!batch.empty()) {
        auto paths = drop_unwanted_items(batch);
        if (!paths) return err(std::move(paths).error());
        if (!batch.empty()) recheck_duplicate_links(*paths, batch);
    }
    if (batch.empty()) {
        if (auto r = refresh_sort_keys_alone(sort_key_folders); !r) return err(std::move(r).error());
        return result;
    }
    std::vector<ThumbWork> thumb_work;
    if (auto written = write_media_rows(batch, control, stored, result, thumb_work, sort_key_folders); !written)
        return err(std::move(written).error());
    if (auto updated = update_thumbnail_cache(thumb_work); !updated) return err(std::move(updated).error());
    return result;
}

// Leaves out the items of folders without a row and the files their folder's sidecar excludes;
// returns the paths of the folders that have a row.
ScanResult<FolderPathMap> MediaBatchWriter::drop_unwanted_items(std::vector<ScanBatchItem>& batch) {
    FolderPathMap paths;
    FolderExcludedMap excluded;
    for (const auto& item : batch) {
        if (paths.count(item.folder_id) || excluded.count(item.folder_id)) continue;
        auto find = library_.get(store::folders::sql::kFolderPathById);
        if (!find) return err(db_error(find.error()));
        (*find)->bind(1, item.folder_id);
        auto step = (*find)->step();
        if (!step) return err(db_error(step.error()));
        if (*step != db::Step::Row) {
            excluded[item.folder_id];  // looked up, no row
            continue;
        }
        const std::string path = (*find)->column_text(0);
        (*find)->reset();
        paths[item.folder_id] = path;
        auto names = sidecar::read_sidecar_excluded_files(path);
        auto& set = excluded[item.folder_id];
        if (names)
            for (const auto& n : *names) set.insert(slashes(n));
    }
    std::erase_if(batch, [&](const ScanBatchItem& item) { return !keep_batch_item(paths, excluded, item); });
    return paths;
}

void MediaBatchWriter::recheck_duplicate_links(const FolderPathMap& paths, std::vector<ScanBatchItem>& batch) {
    for (auto& item : batch) {
        auto p = paths.find(item.folder_id);
        if (p != paths.end()) recheck_duplicate_link(p->second, item);
        else if (item.record.duplicate_of_path) recheck_duplicate_link("", item);
    }
}

// The media rows of the batch in one transaction under the library writer lock: runs of rows of
// the same kind in one statement, each row's id learnt, the added files and the thumbnail work
// noted in `result` and `thumb_work`.
ScanStatus MediaBatchWriter::write_media_rows(const std::vector<ScanBatchItem>& batch, const ScanControl& control,
                                              std::vector<StoredMediaRow>* stored, MediaBatchResult& result,
                                              std::vector<ThumbWork>& thumb_work,
                                              const std::vector<std::int64_t>& sort_key_folders) {
    std::vector<StoredMediaRow> rows;
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    db::Transaction tx(library_.connection());
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    // The first statement runs alone: once it has written, this transaction holds the write
    // lock, and the largest id can be read without anyone adding rows meanwhile.
    bool wrote = false;
    std::int64_t max_id = 0;  // the largest id, while max_known
    bool max_known = false;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < batch.size();) {
        // Rows with a link look the original up in `media`, which SQLite would otherwise have to
        // copy aside first for a statement of several rows: they go one at a time.
        const bool keep = batch[i].keep_appearance;
        const bool linked = batch[i].record.duplicate_of_path.has_value();
        std::size_t run = 1;
        while (!linked && i + run < batch.size() && batch[i + run].keep_appearance == keep &&
               !batch[i + run].record.duplicate_of_path)
            ++run;
        const std::size_t n = wrote ? rows_per_statement(run) : 1;
        if (n > 1 && !max_known) {
            auto q = library_.get(store::media::sql::kMaxMediaId);
            if (!q) return err(db_error(q.error()));
            auto v = scalar_or(**q, 0);
            if (!v) return err(db_error(v.error()));
            max_id = *v;
            max_known = true;
        }
        auto up = library_.get(upsert_text(n, keep, linked));
        if (!up) return err(db_error(up.error()));
        const int params = linked ? store::media::sql::kLinkedUpsertParams : store::media::sql::kUpsertParams;
        for (std::size_t k = 0; k < n; ++k) bind_upsert_row(**up, static_cast<int>(k) * params, batch[i + k], linked);
        const std::int64_t rowid_before = library_.connection().last_insert_rowid();
        if (auto done = (*up)->run(); !done) return err(db_error(done.error()));
        (*up)->reset();
        wrote = true;
        const std::int64_t rowid_after = library_.connection().last_insert_rowid();
        ids.clear();
        if (n == 1) {
            // A changed last rowid means the row was inserted; otherwise it was updated in place.
            if (rowid_after != rowid_before) ids.push_back(rowid_after);
            max_known = false;
        } else {
            // Every row new: then they took the ids after the largest one, in their order.
            bool all_new = max_id <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(n) &&
                           rowid_after == max_id + static_cast<std::int64_t>(n);
            if (all_new) {
                auto q = library_.get(store::media::sql::kCountMediaAboveId);
                if (!q) return err(db_error(q.error()));
                (*q)->bind(1, max_id);
                auto count = scalar_or(**q, 0);
                if (!count) return err(db_error(count.error()));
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
            const ScanBatchItem& item = batch[i + k];
            const FileRecord& r = item.record;
            std::int64_t id = 0;
            if (ids.size() == n) {
                id = ids[k];
            } else {
                auto look = library_.get(kMediaIdSql);
                if (!look) return err(db_error(look.error()));
                (*look)->bind(1, item.folder_id).bind(2, r.filename);
                auto found = scalar_or(**look, -1);
                if (!found) return err(db_error(found.error()));
                if (*found < 0) return err(ScanError::failure("media upsert returned no id"));
                id = *found;
            }
            result.ids.push_back(id);
            if (item.is_new && !r.duplicate_of_path)
                result.added.push_back(AddedMedia{item.folder_name, r.filename, id});
            if (!item.keep_appearance) {
                thumb_work.push_back(ThumbWork{id, &item.quick_thumbnail});
                if (item.quick_thumbnail) ++result.quick_thumbs;
            }
            if (stored)
                rows.push_back(StoredMediaRow{item.folder_id, r.filename, id, r.size, r.mtime, r.mtime_ns,
                                              r.duplicate_of_path.has_value()});
        }
        i += n;
    }
    if (auto r = refresh_sort_keys(sort_key_folders); !r) return r;
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    if (stored)
        for (auto& r : rows) stored->push_back(std::move(r));
    return {};
}

ScanStatus MediaBatchWriter::refresh_sort_keys(const std::vector<std::int64_t>& folders) {
    for (const std::int64_t f : folders) {
        auto sort = library_.get(kFolderSortKeySql);
        if (!sort) return err(db_error(sort.error()));
        (*sort)->bind(1, f);
        if (auto r = (*sort)->run(); !r) return err(db_error(r.error()));
    }
    return {};
}

ScanStatus MediaBatchWriter::refresh_sort_keys_alone(const std::vector<std::int64_t>& folders) {
    if (folders.empty()) return {};
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    db::Transaction tx(library_.connection());
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto r = refresh_sort_keys(folders); !r) return r;
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return {};
}

// The thumbnail cache after the rows are stored: the quick thumbnails put, the stale entries of
// changed files deleted.
ScanStatus MediaBatchWriter::update_thumbnail_cache(const std::vector<ThumbWork>& thumb_work) {
    if (thumb_work.empty()) return {};
    db::Transaction tx(thumbs_.connection());
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    // Deleting a key above the largest one present changes nothing. The largest keys are read
    // only once this transaction writes (so nobody else can add rows meanwhile); new media ids
    // then skip both deletes.
    bool writing = false;
    std::optional<std::int64_t> max_thumb, max_sprite;
    for (const auto& w : thumb_work) {
        if (writing && !max_thumb) {
            for (auto [sql, out] : {std::pair{store::thumbs::sql::kMaxThumbMediaId, &max_thumb},
                                    std::pair{store::thumbs::sql::kMaxSpriteMediaId, &max_sprite}}) {
                auto q = thumbs_.get(sql);
                if (!q) return err(db_error(q.error()));
                auto v = scalar_or(**q, std::numeric_limits<std::int64_t>::min());
                if (!v) return err(db_error(v.error()));
                *out = *v;
            }
        }
        if (*w.quick) {
            auto put = thumbs_.get(store::thumbs::sql::kPutThumb);
            if (!put) return err(db_error(put.error()));
            (*put)->bind(1, w.id).bind(2, 1).bind_blob(3, (*w.quick)->jpeg.data(), (*w.quick)->jpeg.size());
            if (auto r = (*put)->run(); !r) return err(db_error(r.error()));
            (*put)->reset();
            if (max_thumb && w.id > *max_thumb) max_thumb = w.id;
        } else {
            const bool thumb_may_exist = !max_thumb || w.id <= *max_thumb;
            const bool sprite_may_exist = !max_sprite || w.id <= *max_sprite;
            for (auto [sql, needed] : {std::pair{store::thumbs::sql::kDeleteThumbOfMedia, thumb_may_exist},
                                       std::pair{store::thumbs::sql::kDeleteSpriteOfMedia, sprite_may_exist}}) {
                if (!needed) continue;
                auto del = thumbs_.get(sql);
                if (!del) return err(db_error(del.error()));
                (*del)->bind(1, w.id);
                if (auto r = (*del)->run(); !r) return err(db_error(r.error()));
                (*del)->reset();
            }
        }
        writing = true;
    }
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return {};
}

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control) {
    db::StatementCache library_statements(library), thumbs_statements(thumbs);
    MediaBatchWriter writer(library_statements, thumbs_statements);
    return writer.insert(std::move(batch), control);
}

}  // namespace kestil::indexer
