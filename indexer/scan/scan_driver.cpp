// run_scan and the named stages of one scan, in order (scan_library).
#include "indexer/scan/scan_driver.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include "common/diagnostic_line.h"
#include "common/is_directory.h"
#include "common/path_key.h"
#include "indexer/scan/batch_policy.h"
#include "indexer/scan/existing_rows.h"
#include "indexer/scan/fast_index_groups.h"
#include "indexer/scan/read_pipeline.h"
#include "indexer/scan/remove_vanished.h"
#include "indexer/scan/scan_body.h"
#include "indexer/scan/scan_sidecar_import.h"
#include "library/schema.h"
#include "library/store/connection_sql.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/update.h"

namespace kestil::indexer {

namespace {

using SteadyClock = std::chrono::steady_clock;

unsigned __int128 ms_since(SteadyClock::time_point t) {
    return static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count());
}

PoisonLock& scan_lock() {
    static PoisonLock lock;
    return lock;
}

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool under_any(const std::vector<std::string>& subtrees, const std::string& path) {
    for (const auto& s : subtrees)
        if (path_is_within(path, s)) return true;
    return false;
}

struct Scan {
    Scan(const db::DataPaths& p, const ScanInputs& i, const ScanControl& c, const ScanHooks& h, const ScanSeams& se)
        : paths(p), inputs(i), control(c), hooks(h), seams(se) {}
    const db::DataPaths& paths;
    const ScanInputs& inputs;
    const ScanControl& control;
    const ScanHooks& hooks;
    const ScanSeams& seams;
    ExtensionSet extensions;
    SteadyClock::time_point start = SteadyClock::now();
    Stats stats;
    std::uint64_t done = 0;
    ExclusionCache exclusions;
    StoredThisScan stored_this_scan;
    std::vector<DuplicateGroup> duplicate_groups;
    std::vector<FolderJob> jobs;
    std::vector<SidecarImportFolder> sidecars;
};

ScanStatus gate(const Scan& s) { return check_scan_cancel_or_pause(s.control); }
ScanStatus cancel(const Scan& s) { return check_scan_cancel(s.control); }

// Removes rows of vanished files. Promoting a surviving duplicate rewrites rows of other folders,
// which the row cache does not follow: it is given up then.
ScanStatus remove_vanished_rows(Scan& s, db::StatementCache& library, db::Connection& thumbs, ScanRowCache& cache,
                                const std::vector<std::int64_t>& ids) {
    s.stats.removed += ids.size();
    auto promoted = remove_media(library.connection(), thumbs, ids, false, s.control);
    if (!promoted) return err(std::move(promoted).error());
    if (!promoted->empty()) cache.invalidate();
    return {};
}

// Vanished folders, then every listed folder against its rows.
ScanStatus reconcile(Scan& s, db::StatementCache& library, db::Connection& thumbs, ScanRowCache& cache,
                     const std::string& root, std::vector<FolderListing>& listings,
                     const std::vector<std::string>& unvisited) {
    const bool detect = s.inputs.options.detect_duplicates;
    // The rows the body read are current unless another connection wrote since.
    auto current = cache.still_current(library);
    if (!current) return err(ScanError::failure(current.error()));
    if (!*current) cache.invalidate();
    std::unordered_set<std::string> listed;
    for (const auto& l : listings) listed.insert(l.folder_path);
    auto folders = list_folders_under_root(library.connection(), root);
    if (!folders) return err(ScanError::failure(folders.error()));
    for (const auto& [folder_id, folder_path] : *folders) {
        if (auto st_ = gate(s); !st_) return st_;
        if (folder_in_nested_root(s.inputs.roots, root, folder_path) || listed.count(folder_path)) continue;
        // A subtree the enumeration did not see whole keeps its rows until a scan sees it.
        if (under_any(unvisited, folder_path)) continue;
        auto ids_of = library.get(store::media::sql::kMediaIdsOfFolder);
        if (!ids_of) return err(db_error(ids_of.error()));
        (*ids_of)->bind(1, folder_id);
        std::vector<std::int64_t> ids;
        for (;;) {
            auto step = (*ids_of)->step();
            if (!step) return err(db_error(step.error()));
            if (*step == db::Step::Done) break;
            ids.push_back((*ids_of)->column_int(0));
        }
        (*ids_of)->reset();
        if (auto st_ = remove_vanished_rows(s, library, thumbs, cache, ids); !st_) return st_;
    }

    for (auto& listing : listings) {
        if (auto st_ = gate(s); !st_) return st_;
        s.stats.files += listing.records.size();
        // Registered by the body during this scan, with nobody writing since: the id is known and
        // the row is managed.
        std::optional<std::int64_t> folder_id;
        if (auto known = cache.folder_ids().find(listing.folder_path); known != cache.folder_ids().end())
            folder_id = known->second;
        if (!folder_id) {
            // A directory without media files needs no row of its own: the end of the scan would
            // drop it again, so registering it would make every rescan write.
            if (listing.records.empty()) {
                auto existing = find_folder_row(library, listing.folder_path);
                if (!existing) return err(ScanError::failure(existing.error()));
                if (!*existing) continue;
            }
            auto ensured = ensure_folder_row(library, listing.folder_path);
            if (!ensured) return err(ScanError::failure(ensured.error()));
            folder_id = *ensured;
        }
        ExistingRowMap map;
        if (auto r = cache.take_folder_rows(library, *folder_id, map); !r) return err(ScanError::failure(r.error()));
        std::erase_if(map, [&](const auto& entry) { return !has_enabled_extension(entry.first, s.extensions); });
        auto kept = classify_folder_records(std::move(listing.records), map, s.stored_this_scan, *folder_id, detect);
        if (!map.empty()) {
            std::vector<std::int64_t> gone;
            for (const auto& [name, row] : map) gone.push_back(row.id);
            if (auto st_ = remove_vanished_rows(s, library, thumbs, cache, gone); !st_) return st_;
        }
        const auto disk_time = sidecar::sidecar_mtime_ms(listing.folder_path);
        auto stored_time = library.get(store::folders::sql::kSidecarTimeOfFolder);
        if (!stored_time) return err(db_error(stored_time.error()));
        (*stored_time)->bind(1, *folder_id);
        auto step = (*stored_time)->step();
        if (!step) return err(db_error(step.error()));
        const std::optional<std::int64_t> stored =
            *step == db::Step::Row ? (*stored_time)->column_opt_int(0) : std::nullopt;
        (*stored_time)->reset();
        bool import = disk_time != stored;
        for (const auto& k : kept) import = import || k.is_new;
        if (!import) {
            auto lo = s.stored_this_scan.lower_bound({*folder_id, std::string()});
            import = lo != s.stored_this_scan.end() && lo->first == *folder_id;
        }
        if (import) s.sidecars.push_back(SidecarImportFolder{listing.folder_path, *folder_id, disk_time});
        if (!kept.empty()) s.jobs.push_back(FolderJob{listing.folder_path, *folder_id, std::move(kept)});
    }
    return {};
}

// Rows that point as duplicates to a file about to be rewritten lose the link.
ScanStatus clear_links_to_rewritten(Scan& s, db::Connection& library) {
    if (auto st_ = gate(s); !st_) return st_;
    if (s.jobs.empty()) return {};
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto st_ = cancel(s); !st_) return st_;
    auto st = library.prepare(
        store::media::sql::kUnlinkDuplicatesOfName);
    if (!st) return err(db_error(st.error()));
    for (const auto& job : s.jobs)
        for (const auto& k : job.records) {
            st->reset();
            st->bind(1, job.folder_id).bind(2, k.record.filename);
            if (auto r = st->run(); !r) return err(db_error(r.error()));
        }
    return {};
}

// The kept records in batches, photos first.
ScanStatus store_jobs(Scan& s, BatchContext& context) {
    std::uint64_t queued = 0;
    for (const auto& j : s.jobs) queued += j.records.size();
    context.total = s.done + queued;
    s.stats.updated += queued;
    std::vector<FileJob> photos, videos;
    for (auto& j : s.jobs)
        for (auto& k : j.records) {
            auto& list = k.record.kind == media::MediaKind::video ? videos : photos;
            list.push_back(FileJob{j.folder_path, std::move(k.record), j.folder_id, k.is_new});
        }
    s.jobs.clear();
    bool first = true;
    for (auto* list : {&photos, &videos}) {
        std::vector<FileJob> batch;
        auto limit = [&] { return batch_size(list == &videos, first); };
        for (auto& job : *list) {
            if (auto st_ = cancel(s); !st_) return st_;
            batch.push_back(std::move(job));
            if (batch.size() >= limit()) {
                if (auto st_ = scan_fan_out(context, std::exchange(batch, {})); !st_) return st_;
                first = false;
            }
        }
        if (!batch.empty()) {
            if (auto st_ = scan_fan_out(context, std::exchange(batch, {})); !st_) return st_;
            first = false;
        }
    }
    return {};
}

ScanStatus finish(Scan& s, db::Connection& library, bool timing) {
    const auto t = SteadyClock::now();
    if (auto st_ = gate(s); !st_) return st_;
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto st_ = cancel(s); !st_) return st_;
    db::Transaction tx(library);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto st_ = cancel(s); !st_) return st_;
    if (s.hooks.duplicates)
        if (auto r = s.hooks.duplicates->maintain_duplicate_links(library); !r)
            return err(ScanError::failure(r.error()));
    if (auto r = refresh_folder_sort_keys(library); !r) return err(ScanError::failure(r.error()));
    if (auto st_ = cancel(s); !st_) return st_;
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    guard.release();
    if (timing) s.stats.stages.sort_cleanup_wall_ns = ns_since(t);
    return {};
}

// One scan at a time; a waiting scan still notices its cancellation.
ScanResult<PoisonLock::Guard> take_scan_lock(const Scan& s) {
    for (;;) {
        if (s.control.cancelled()) return err(ScanError::cancelled());
        if (auto taken = scan_lock().try_lock()) {
            if (taken->poisoned()) {
                taken->release();
                return err(ScanError::failure("scan lock poisoned"));
            }
            return std::move(*taken);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The scan's two connections with their statement caches, the batch writer and the row cache.
// The members are declared in this order so the statements are finalized before the connections.
struct ScanStore {
    ScanStore(db::Connection l, db::Connection t) : library(std::move(l)), thumbs(std::move(t)) {}
    ScanStore(const ScanStore&) = delete;
    ScanStore& operator=(const ScanStore&) = delete;
    db::Connection library;
    db::Connection thumbs;
    db::StatementCache library_statements{library};
    db::StatementCache thumbs_statements{thumbs};
    MediaBatchWriter writer{library_statements, thumbs_statements};
    ScanRowCache row_cache;
};

ScanResult<std::unique_ptr<ScanStore>> open_scan_store(const db::DataPaths& paths) {
    auto library = db::open_library_db(paths.library_db);
    if (!library) return err(ScanError::failure(library.error().display()));
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err(ScanError::failure(thumbs.error().display()));
    // Fewer checkpoints (each one syncs) while a scan writes thousands of small batches; the
    // log is checkpointed as usual once the scan's connections close. Readers that never stop
    // coming still cannot keep the log from starting over.
    const db::CheckpointPolicy fewer{16384, 32768, std::chrono::milliseconds(250)};
    library->set_checkpoint_policy(fewer);
    thumbs->set_checkpoint_policy(fewer);
    // This connection's statement journals (a multi-row upsert journals many pages) stay in
    // memory; and its pages are read rather than mapped: a mapped read first searches the whole
    // write-ahead log, which grows large while a scan writes.
    (void)library->exec(store::connection::sql::kScanWriterPragmas);
    return std::make_unique<ScanStore>(std::move(*library), std::move(*thumbs));
}

// The directory to scan, canonical and still a directory.
ScanResult<std::string> resolve_scan_root(const Scan& s) {
    auto canonical = canonical_scan_path(s.inputs.directory);
    if (!canonical) return err(ScanError::failure("folder not found: " + s.inputs.directory));
    if (!is_directory(*canonical)) return err(ScanError::failure("folder not found: " + *canonical));
    return std::move(*canonical);
}

// A library without media keeps no thumbnails either.
ScanStatus clear_thumbnails_of_empty_library(ScanStore& store) {
    auto empty = store.library.query_int(store::media::sql::kLibraryIsEmpty);
    if (!empty) return err(db_error(empty.error()));
    if (*empty)
        if (auto r = store.thumbs.exec(store::thumbs::sql::kDeleteAllThumbnails); !r) return err(db_error(r.error()));
    return {};
}

std::unique_ptr<ScanWorkerPool> make_worker_pool(Scan& s, const WorkerPlan& plan) {
    std::unique_ptr<ScanWorkerPool> pool;
    if (auto made = ScanWorkerPool::create(plan.cpu_workers)) {
        pool = std::move(made).value();
    } else {
        diagnostic_line("[scan] local worker pool unavailable, using the default oneTBB pool: " + made.error());
    }
    if (plan.io_workers) {
        s.stats.stages.prefetch_limit_files = 64;
        s.stats.stages.prefetch_limit_bytes = 8388608;
    }
    return pool;
}

// The scan body: the enumeration, with the new files stored as they are found.
ScanResult<EnumerationResult> enumerate_and_store_new(Scan& s, ScanStore& store, const std::string& root,
                                                       bool timing, ScanWorkerPool* pool) {
    if (auto r = store.row_cache.begin(store.library_statements, root); !r) return err(ScanError::failure(r.error()));
    ScanBodyContext body{root, s.inputs.roots, s.inputs.candidates, s.extensions, timing, s.seams.walk,
                         s.control, s.exclusions, store.library_statements, store.writer, store.row_cache,
                         s.inputs.options.detect_duplicates,
                         pool, s.done, s.stats, s.stored_this_scan, s.duplicate_groups, s.hooks};
    auto outcome = scan_pipeline_body(body);
    if (!outcome) return err(std::move(outcome).error());
    s.stats.enumeration_source = std::move(outcome->source);
    s.stats.fallback_reason = std::move(outcome->fallback_reason);
    EnumerationResult listing = std::move(outcome->listing);
    if (listing.skipped_names) s.stats.failures += listing.skipped_names;
    s.stats.failures += listing.unreadable_folders.size();
    for (auto& f : listing.unreadable_folders) s.stats.folder_failures.push_back(std::move(f));
    for (const auto& temp : listing.sidecar_temp_files) sidecar::remove_stale_temp_file(temp, sidecar::kSidecarFileName);
    if (s.seams.after_enumeration) s.seams.after_enumeration();
    return listing;
}

// The root must still be the directory that was walked.
ScanStatus check_root_unchanged(const Scan& s, const std::string& root, const EnumerationResult& listing) {
    if (auto st_ = gate(s); !st_) return st_;
    if (auto st_ = check_scan_root_still_readable(root); !st_) return st_;
    if (listing.root_dev != 0 || listing.root_ino != 0) {
        struct stat now {};
        if (::stat(root.c_str(), &now) != 0 || static_cast<std::uint64_t>(now.st_dev) != listing.root_dev ||
            static_cast<std::uint64_t>(now.st_ino) != listing.root_ino)
            return err(ScanError::failure("scan root became unavailable: " + root,
                                          std::string("it is no longer the directory that was listed")));
    }
    return {};
}

// The listing as the change test needs it: excluded files dropped, the fast index's folders
// completed, the enumeration's figures noted.
ScanStatus complete_listing(Scan& s, ScanStore& store, const std::string& root, EnumerationResult& listing,
                            bool timing) {
    drop_excluded_records(listing.listings, s.exclusions);
    if (s.stats.enumeration_source == "ntfs_candidates") {
        const auto t = SteadyClock::now();
        if (auto r = complete_fast_index_groups(store.library, root, s.inputs.roots, listing.listings, timing,
                                                listing.file_metadata_task_ns);
            !r)
            return err(ScanError::failure(r.error()));
        if (timing) listing.enumerate_wall_ns += ns_since(t);
    }
    if (auto st_ = cancel(s); !st_) return st_;
    if (timing) {
        s.stats.stages.enumerate_wall_ns = listing.enumerate_wall_ns;
        s.stats.stages.file_metadata_task_ns = listing.file_metadata_task_ns;
        s.stats.stages.directory_sort_wall_ns = listing.directory_sort_wall_ns;
    }
    s.stats.walk_ms = ms_since(s.start);
    s.stats.folders = listing.listings.size();
    return {};
}

// The change test against the stored rows, then the duplicate pass over what is to be stored.
ScanStatus reconcile_and_detect(Scan& s, ScanStore& store, const std::string& root, EnumerationResult& listing,
                                bool timing) {
    const auto reconcile_start = SteadyClock::now();
    if (auto st_ = reconcile(s, store.library_statements, store.thumbs, store.row_cache, root, listing.listings,
                             listing.unvisited_subtrees);
        !st_)
        return st_;
    if (auto st_ = clear_links_to_rewritten(s, store.library); !st_) return st_;
    if (s.inputs.options.detect_duplicates && s.hooks.duplicates) {
        if (auto st_ = cancel(s); !st_) return st_;
        auto pass = s.hooks.duplicates->detect_duplicates(store.library, s.duplicate_groups, std::move(s.jobs),
                                                          s.stored_this_scan, s.control);
        if (!pass) return err(std::move(pass).error());
        s.jobs = std::move(pass->jobs);
        if (!pass->added.empty()) {
            std::uint64_t left = 0;
            for (const auto& j : s.jobs) left += j.records.size();
            report_stored_batch(s.hooks, ScanBatchReport{std::move(pass->added), {}, s.done, s.done + left});
        }
    }
    if (timing) s.stats.stages.reconcile_wall_ns = ns_since(reconcile_start);
    return {};
}

// The sidecars of the folders that need it. Folders whose sidecar could not be imported keep their
// rows and user data and their stored sidecar time, so every scan tries them again; the page is
// told which they are.
ScanStatus import_sidecars(Scan& s, ScanStore& store, bool timing) {
    if (auto st_ = cancel(s); !st_) return st_;
    s.stats.sidecars = s.sidecars.size();
    const auto sidecar_start = SteadyClock::now();
    auto imported = sync_sidecar_into_db(store.library, s.sidecars, s.hooks.sidecar_imports.get());
    if (!imported) return err(std::move(imported).error());
    for (auto& f : imported->failures) {
        diagnostic_line("[scan] sidecar of " + f.folder + " not imported: " + f.error);
        ++s.stats.failures;
        s.stats.folder_failures.push_back(std::move(f));
    }
    s.stats.sidecars -= imported->failures.size();
    if (auto st_ = cancel(s); !st_) return st_;
    if (timing) s.stats.stages.sidecar_wall_ns = ns_since(sidecar_start);
    return {};
}

ScanResult<Stats> scan_library(Scan& s) {
    auto lock = take_scan_lock(s);
    if (!lock) return err(std::move(lock).error());
    if (auto st_ = gate(s); !st_) return err(std::move(st_).error());
    s.start = SteadyClock::now();
    const EnvLookup env = s.seams.env ? s.seams.env : EnvLookup(process_env);
    const WorkerPlan plan = plan_scan_workers(env, query_system_resources());
    const bool timing = plan.stage_timing;

    auto store = open_scan_store(s.paths);
    if (!store) return err(std::move(store).error());
    auto root = resolve_scan_root(s);
    if (!root) return err(std::move(root).error());
    if (auto st_ = clear_thumbnails_of_empty_library(**store); !st_) return err(std::move(st_).error());
    const std::unique_ptr<ScanWorkerPool> pool = make_worker_pool(s, plan);

    auto listing = enumerate_and_store_new(s, **store, *root, timing, pool.get());
    if (!listing) return err(std::move(listing).error());
    if (auto st_ = check_root_unchanged(s, *root, *listing); !st_) return err(std::move(st_).error());
    if (auto st_ = complete_listing(s, **store, *root, *listing, timing); !st_) return err(std::move(st_).error());
    if (auto st_ = reconcile_and_detect(s, **store, *root, *listing, timing); !st_)
        return err(std::move(st_).error());
    BatchContext context{s.control, timing, plan.io_workers, pool.get(), (*store)->writer, s.done, 0, s.stats, s.hooks};
    if (auto st_ = store_jobs(s, context); !st_) return err(std::move(st_).error());
    if (auto st_ = import_sidecars(s, **store, timing); !st_) return err(std::move(st_).error());
    if (auto st_ = finish(s, (*store)->library, timing); !st_) return err(std::move(st_).error());
    s.stats.total_ms = ms_since(s.start);
    return s.stats;
}

}  // namespace

ScanResult<Stats> run_scan(const ScanJob& job) {
    Scan scan{job.paths, job.inputs, job.control, job.hooks, job.seams};
    for (const auto& e : job.inputs.options.enabled_extensions) scan.extensions.insert(ascii_lower(e));
    // An unexpected failure inside the scan poisons the scan lock on its way out (the guard
    // sees the unwinding) and becomes this scan's error.
    try {
        return scan_library(scan);
    } catch (const std::exception& e) {
        return err(ScanError::failure("scan failed unexpectedly", std::string(e.what())));
    } catch (...) {
        return err(ScanError::failure("scan failed unexpectedly"));
    }
}

}  // namespace kestil::indexer
