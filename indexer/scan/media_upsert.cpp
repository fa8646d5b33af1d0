// insert_media_batch: folder lookups, the filter, the duplicate re-check, the library.db
// transaction under the writer lock, then the thumbs.db transaction without it.
#include "indexer/scan/media_upsert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path_key.h"
#include "indexer/scan/folder_rows.h"
#include "indexer/scan/recently_removed.h"
#include "indexer/sidecar/reader.h"
#include "library/db.h"

namespace kestil::indexer {

namespace {

constexpr const char* kUpsertSql =
    "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, duplicate_of, width, height,\n"
    "                   taken_at, tz_offset_min, lat, lon, color, duration_ms, camera)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6,\n"
    "        (SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=?7 AND m.filename=?8),\n"
    "        ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)\n"
    "ON CONFLICT (folder_id, filename) DO UPDATE SET\n"
    "    kind = excluded.kind, size = excluded.size, mtime = excluded.mtime, mtime_ns = excluded.mtime_ns,\n"
    "    duplicate_of = excluded.duplicate_of, width = excluded.width, height = excluded.height,\n"
    "    taken_at = excluded.taken_at, tz_offset_min = excluded.tz_offset_min, lat = excluded.lat,\n"
    "    lon = excluded.lon, duration_ms = excluded.duration_ms, camera = excluded.camera,\n"
    "    color = CASE WHEN ?18 THEN media.color ELSE excluded.color END\n"
    "RETURNING id";

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

class Transaction {
public:
    explicit Transaction(db::Connection& c) : c_(c) {}
    ~Transaction() {
        if (open_) (void)c_.exec("ROLLBACK");
    }
    db::SqlStatus begin() {
        auto r = c_.exec("BEGIN DEFERRED");
        open_ = r.ok();
        return r;
    }
    db::SqlStatus commit() {
        auto r = c_.exec("COMMIT");
        if (r) open_ = false;
        return r;
    }

private:
    db::Connection& c_;
    bool open_ = false;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control) {
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    MediaBatchResult result;
    if (batch.empty()) return result;

    FolderPathMap paths;
    FolderExcludedMap excluded;
    {
        auto find = library.prepare("SELECT path FROM folder WHERE id = ?1");
        if (!find) return err(db_error(find.error()));
        for (const auto& item : batch) {
            if (paths.count(item.folder_id) || excluded.count(item.folder_id)) continue;
            find->reset();
            find->bind(1, item.folder_id);
            auto step = find->step();
            if (!step) return err(db_error(step.error()));
            if (*step != db::Step::Row) {
                excluded[item.folder_id];  // looked up, no row
                continue;
            }
            const std::string path = find->column_text(0);
            paths[item.folder_id] = path;
            auto names = sidecar::read_sidecar_excluded_files(path);
            auto& set = excluded[item.folder_id];
            if (names)
                for (const auto& n : *names) set.insert(slashes(n));
        }
    }
    std::erase_if(batch, [&](const ScanBatchItem& item) { return !keep_batch_item(paths, excluded, item); });
    if (batch.empty()) return result;

    for (auto& item : batch) {
        auto p = paths.find(item.folder_id);
        if (p != paths.end()) recheck_duplicate_link(p->second, item);
        else if (item.record.duplicate_of_path) recheck_duplicate_link("", item);
    }

    struct ThumbWork {
        std::int64_t id;
        const std::optional<QuickThumbnail>* quick;
    };
    std::vector<ThumbWork> thumb_work;
    {
        if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
        if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
        Transaction tx(library);
        if (auto r = tx.begin(); !r) return err(db_error(r.error()));
        if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
        auto up = library.prepare(kUpsertSql);
        if (!up) return err(db_error(up.error()));
        for (const auto& item : batch) {
            const FileRecord& r = item.record;
            const MediaMetadata& m = item.metadata;
            up->reset();
            up->bind(1, item.folder_id).bind(2, r.filename).bind(3, static_cast<int>(r.kind)).bind(4, r.size);
            up->bind(5, r.mtime).bind(6, r.mtime_ns);
            if (r.duplicate_of_path) {
                up->bind(7, parent_path(*r.duplicate_of_path)).bind(8, file_name(*r.duplicate_of_path));
            } else {
                up->bind(7, std::string_view()).bind(8, std::string_view());
            }
            up->bind(9, static_cast<std::int64_t>(m.width)).bind(10, static_cast<std::int64_t>(m.height));
            up->bind(11, m.taken_at ? *m.taken_at : r.modified_local_ms);
            up->bind(12, m.tz_offset_min ? std::optional<std::int64_t>(*m.tz_offset_min) : std::nullopt);
            if (m.gps) {
                up->bind(13, m.gps->lat).bind(14, m.gps->lon);
            } else {
                up->bind_null(13).bind_null(14);
            }
            if (item.quick_thumbnail) up->bind(15, static_cast<std::int64_t>(item.quick_thumbnail->mean_rgb));
            else up->bind_null(15);
            up->bind(16, m.duration_ms);
            up->bind(17, m.camera);
            up->bind(18, item.keep_appearance ? 1 : 0);
            auto step = up->step();
            if (!step) return err(db_error(step.error()));
            if (*step != db::Step::Row) return err(ScanError::failure("media upsert returned no id"));
            const std::int64_t id = up->column_int(0);
            if (auto done = up->step(); !done) return err(db_error(done.error()));
            result.ids.push_back(id);
            if (item.is_new && !r.duplicate_of_path) result.added.push_back(AddedMedia{item.folder_name, r.filename, id});
            if (!item.keep_appearance) {
                thumb_work.push_back(ThumbWork{id, &item.quick_thumbnail});
                if (item.quick_thumbnail) ++result.quick_thumbs;
            }
        }
        up = db::Statement();
        if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
        if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    }

    if (thumb_work.empty()) return result;
    Transaction tx(thumbs);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    auto del_thumb = thumbs.prepare("DELETE FROM thumb WHERE media_id = ?1");
    auto del_sprite = thumbs.prepare("DELETE FROM sprite WHERE media_id = ?1");
    auto put = thumbs.prepare("INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, ?2, ?3)");
    for (auto* p : {&del_thumb, &del_sprite, &put})
        if (!*p) return err(db_error(p->error()));
    for (const auto& w : thumb_work) {
        if (*w.quick) {
            put->reset();
            put->bind(1, w.id).bind(2, 1).bind_blob(3, (*w.quick)->jpeg.data(), (*w.quick)->jpeg.size());
            if (auto r = put->run(); !r) return err(db_error(r.error()));
        } else {
            for (auto* s : {&del_thumb, &del_sprite}) {
                (*s)->reset();
                (*s)->bind(1, w.id);
                if (auto r = (*s)->run(); !r) return err(db_error(r.error()));
            }
        }
    }
    del_thumb = db::Statement();
    del_sprite = db::Statement();
    put = db::Statement();
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return result;
}

}  // namespace kestil::indexer
