// insert_media_batch: folder lookups, the filter, the duplicate re-check, the library.db
// transaction under the writer lock, then the thumbs.db transaction without it.
#include "indexer/scan/media_upsert.h"

#include <sys/stat.h>

#include <utility>

#include "common/path_key.h"
#include "indexer/scan/batch_policy.h"
#include "indexer/scan/recently_removed.h"
#include "indexer/scan/scan_folder_cache.h"
#include "library/db.h"
#include "platform/fs/regular_file.h"
#include "userdata/sidecar/reader.h"

namespace kestil::indexer {

namespace {

// Reduces a database error to a failure with its message. Cancel and pause results come from the
// control checks and do not pass through here.
ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

// Applied to the sidecar's names when the exclusion sets are filled and to the file name when they
// are searched; both sides must be folded alike or a lookup misses.
std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Located, never opened for reading: only a regular file has an identity here.
std::optional<FileIdentity> identity_of(const std::string& path) {
    // A missing file, one that cannot be opened and one that is not regular all end as nullopt,
    // which recheck_duplicate_link treats the same as a changed file.
    auto fd = platform::open_regular_file(path, platform::FileAccess::locate);
    if (!fd) return std::nullopt;
    auto id = file_identity(fd->get());
    if (!id) return std::nullopt;
    return *id;
}

// The link stays only while both files are exactly as the duplicate pass compared them.
void recheck_duplicate_link(const std::string& folder_path, ScanBatchItem& item) {
    FileRecord& r = item.record;
    if (!r.duplicate_of_path) return;
    // Without both recorded identities there is nothing to compare with, so the link is dropped
    // without opening a file.
    bool keep = r.identity && r.original_identity;
    if (keep) {
        auto own = identity_of(join_path(folder_path, r.filename));
        keep = own && *own == *r.identity;
    }
    if (keep) {
        // The original is opened only after the copy itself has passed, which saves a file access
        // when the link is already lost.
        auto original = identity_of(*r.duplicate_of_path);
        keep = original && *original == *r.original_identity;
    }
    // Without its link the item becomes an ordinary file: a new one is then reported as added, and
    // it gets thumbnail work. Both `keep_appearance` flags are cleared, because row_of and
    // write_media_rows read the item's flag and not the record's.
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
    // A folder id with no known path passes unfiltered, as there is neither an exclusion list nor
    // a full path to test it by.
    if (p == paths.end()) return true;
    auto ex = excluded.find(item.folder_id);
    if (ex != excluded.end() && ex->second.count(slashes(item.record.filename))) return false;
    RecentlyRemovedFiles* registry = recently_removed_files();
    if (!registry) return true;
    const std::string full = slashes(join_path(p->second, item.record.filename));
    // Path, size and both parts of the modification time go into the match. A file that was
    // rewritten since its removal differs in one of them and is kept without the check on disk.
    if (!registry->matches(full, static_cast<std::uint64_t>(item.record.size), item.record.mtime,
                           item.record.mtime_ns))
        return true;
    // Removed a moment ago with this size and time: keep it only when it is back on disk.
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0;
}

namespace {

// The row of one batch item, pointing into the item.
store::scan::BatchMediaRow row_of(const ScanBatchItem& item) {
    const FileRecord& r = item.record;
    const media::MediaMetadata& m = item.metadata;
    store::scan::BatchMediaRow row;
    row.folder_id = item.folder_id;
    row.filename = r.filename;
    row.kind = static_cast<int>(r.kind);
    row.size = r.size;
    row.mtime = r.mtime;
    row.mtime_ns = r.mtime_ns;
    if (r.duplicate_of_path) row.duplicate_of_path = &*r.duplicate_of_path;
    row.width = static_cast<std::int64_t>(m.width);
    row.height = static_cast<std::int64_t>(m.height);
    // A file whose metadata has no capture time is dated by its local modification time, so
    // `taken_at` is set for each row. The time zone offset has no such substitute and is left
    // unset.
    row.taken_at = m.taken_at ? *m.taken_at : r.modified_local_ms;
    if (m.tz_offset_min) row.tz_offset_min = *m.tz_offset_min;
    if (m.gps) {
        row.lat = m.gps->lat;
        row.lon = m.gps->lon;
    }
    // The colour comes from the quick thumbnail, so a file without one leaves it unset.
    if (item.quick_thumbnail) row.color = static_cast<std::int64_t>(item.quick_thumbnail->mean_rgb);
    row.duration_ms = m.duration_ms;
    row.camera = &m.camera;
    row.keep_appearance = item.keep_appearance;
    return row;
}

}  // namespace

ScanResult<MediaBatchResult> MediaBatchWriter::insert(std::vector<ScanBatchItem> batch, const ScanControl& control,
                                                      std::vector<StoredMediaRow>* stored,
                                                      const std::vector<std::int64_t>& sort_key_folders) {
    // Checked before any sidecar or file is touched, so a cancelled scan does no work for this
    // batch.
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    MediaBatchResult result;
    if (!batch.empty()) {
        auto paths = drop_unwanted_items(batch);
        if (!paths) return err(std::move(paths).error());
        // The filter may have emptied the batch. The links are checked after it, so no files are
        // opened for items that are left out.
        if (!batch.empty()) recheck_duplicate_links(*paths, batch);
    }
    // With no rows to write, the requested sort keys still have to be refreshed; the result then
    // has no ids and no added files.
    if (batch.empty()) {
        if (auto r = refresh_sort_keys_alone(sort_key_folders); !r) return err(std::move(r).error());
        return result;
    }
    std::vector<ThumbWork> thumb_work;
    if (auto written = write_media_rows(batch, control, stored, result, thumb_work, sort_key_folders); !written)
        return err(std::move(written).error());
    // By now the rows are committed and the writer lock is released, so thumbnail work does not
    // hold up other library writers. An error here does not undo the rows, and `stored` is already
    // filled.
    if (auto updated = update_thumbnail_cache(thumb_work); !updated) return err(std::move(updated).error());
    return result;
}

// Leaves out the items of folders without a row and the files their folder's sidecar excludes;
// returns the paths of the folders that have a row.
ScanResult<FolderPathMap> MediaBatchWriter::drop_unwanted_items(std::vector<ScanBatchItem>& batch) {
    FolderPathMap paths;
    FolderExcludedMap excluded;
    for (const auto& item : batch) {
        // Each folder is looked up once, however many of its files are in the batch. A folder with
        // a row is found in `paths`, one without in `excluded`.
        if (paths.count(item.folder_id) || excluded.count(item.folder_id)) continue;
        auto found = rows_.folder_path(item.folder_id);
        if (!found) return err(db_error(found.error()));
        if (!*found) {
            excluded[item.folder_id];  // looked up, no row
            continue;
        }
        const std::string path = std::move(**found);
        paths[item.folder_id] = path;
        auto names = sidecar::read_sidecar_excluded_files(path);
        // The set is created even when the sidecar cannot be read; such a folder excludes nothing
        // and the batch goes on.
        auto& set = excluded[item.folder_id];
        if (names)
            for (const auto& n : *names) set.insert(slashes(n));
    }
    // Runs after all folders are loaded, since keep_batch_item sees just these two maps.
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
    // Rows are collected here and handed to `stored` after the commit, so a caller's copy never
    // holds rows from a batch that failed.
    std::vector<StoredMediaRow> rows;
    // The pause is honoured before the lock is taken. The later checks look at cancel alone, so
    // the batch does not pause while other writers wait for it.
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    // Waiting for the lock can take long, so cancel is checked again before a transaction is
    // opened.
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    // Declared after the guard and therefore destroyed before it: on an early return the
    // transaction ends while the writer lock is still held.
    db::Transaction tx(library_);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    std::vector<store::scan::BatchMediaRow> values;
    values.reserve(batch.size());
    for (const auto& item : batch) values.push_back(row_of(item));
    auto ids = rows_.upsert(values, kMaxRowsPerUpsert);
    if (!ids) return err(db_error(ids.error()));
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const ScanBatchItem& item = batch[k];
        const FileRecord& r = item.record;
        // The ids come back in the order of `values`, which is batch order, so `ids[k]` belongs to
        // `batch[k]`. Reordering or skipping rows above would give files each other's ids.
        const std::int64_t id = (*ids)[k];
        result.ids.push_back(id);
        // A new file stored as a linked copy is left out of `added`, though its id is in `ids`.
        // Three new files of which one is a copy give three ids and two added entries.
        if (item.is_new && !r.duplicate_of_path) result.added.push_back(AddedMedia{item.folder_name, r.filename, id});
        if (!item.keep_appearance) {
            // A null jpeg asks for the stale entry to be deleted. The pointer leads into the
            // batch, which insert() keeps until the thumbnail cache is updated.
            thumb_work.push_back(ThumbWork{id, item.quick_thumbnail ? &item.quick_thumbnail->jpeg : nullptr});
            if (item.quick_thumbnail) ++result.quick_thumbs;
        }
        if (stored)
            rows.push_back(StoredMediaRow{item.folder_id, r.filename, id, r.size, r.mtime, r.mtime_ns,
                                          r.duplicate_of_path.has_value()});
    }
    if (auto r = rows_.refresh_sort_keys(sort_key_folders); !r) return err(db_error(r.error()));
    // The last point where cancel can discard the batch; once committed, it is carried through to
    // the thumbnail cache.
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    if (stored)
        for (auto& r : rows) stored->push_back(std::move(r));
    return {};
}

ScanStatus MediaBatchWriter::refresh_sort_keys_alone(const std::vector<std::int64_t>& folders) {
    // With nothing to refresh, neither the writer lock nor a transaction is taken.
    if (folders.empty()) return {};
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    db::Transaction tx(library_);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto r = rows_.refresh_sort_keys(folders); !r) return err(db_error(r.error()));
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return {};
}

// The thumbnail cache after the rows are stored: the quick thumbnails put, the stale entries of
// changed files deleted.
ScanStatus MediaBatchWriter::update_thumbnail_cache(const std::vector<ThumbWork>& thumb_work) {
    if (auto r = rows_.update_thumbnail_cache(thumb_work); !r) return err(db_error(r.error()));
    return {};
}

// For a single batch: the statements live for this call, no stored rows are returned and no sort
// keys are refreshed. A scan with many batches keeps one MediaBatchWriter instead.
ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control) {
    store::scan::ScanStatements statements(library, thumbs);
    MediaBatchWriter writer(statements);
    return writer.insert(std::move(batch), control);
}

}  // namespace kestil::indexer
