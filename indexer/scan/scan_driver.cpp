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
#include "indexer/scan/scan_pool.h"
#include "indexer/scan/scan_sidecar_import.h"
#include "indexer/scan/scan_store.h"
#include "library/schema.h"
#include "library/store/connection_sql.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/update.h"
#include "library/store/folders/scan_folder_rows.h"
#include "library/store/media/scan_media_rows.h"
#include "library/store/scan/media_batch_rows.h"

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

ScanStatus gate(const ScanRun& run) { return check_scan_cancel_or_pause(run.control); }
ScanStatus cancel(const ScanRun& run) { return check_scan_cancel(run.control); }

// What the change test decided: the folders whose files are stored again, the sidecars to import,
// and the files it saw and the rows it removed.
struct Reconciled {
    std::uint64_t files = 0;
    std::uint64_t removed = 0;
    std::vector<FolderJob> jobs;
    std::vector<SidecarImportFolder> sidecars;
    std::uint64_t wall_ns = 0;  // with stage timing: the change test and the duplicate pass
};

// The changed files as stored in batches.
struct ChangesStored {
    std::uint64_t files = 0;
    std::uint64_t quick_thumbs = 0;
    StageTimes times;  // the batches' times, with stage timing
};

struct SidecarsImported {
    std::uint64_t imported = 0;
    std::vector<FolderFailure> failures;
    std::uint64_t wall_ns = 0;  // with stage timing
};

// Closes the run's pool and then its store when the scan ends, however it ends: before the scan
// lock is released, and while an unexpected failure still unwinds.
class CloseAtEnd {
public:
    explicit CloseAtEnd(ScanRun& run) : run_(run) {}
    CloseAtEnd(const CloseAtEnd&) = delete;
    CloseAtEnd& operator=(const CloseAtEnd&) = delete;
    ~CloseAtEnd() {
        run_.pool.reset();
        run_.store.reset();
    }

private:
    ScanRun& run_;
};

// Removes rows of vanished files. Promoting a surviving duplicate rewrites rows of other folders,
// which the row cache does not follow: it is given up then.
ScanStatus remove_vanished_rows(ScanRun& run, const std::vector<std::int64_t>& ids) {
    ScanStore& store = *run.store;
    auto promoted = remove_media(store.library, store.thumbs, ids, false, run.control);
    if (!promoted) return err(std::move(promoted).error());
    if (!promoted->empty()) store.row_cache.invalidate();
    return {};
}

// Vanished folders, then every listed folder against its rows.
ScanResult<Reconciled> reconcile(ScanRun& run, std::vector<FolderListing>& listings,
                                 const std::vector<std::string>& unvisited, const StoredThisScan& stored_this_scan) {
    const bool detect = run.inputs.options.detect_duplicates;
    store::scan::ScanStatements& statements = run.store->statements;
    ScanRowCache& cache = run.store->row_cache;
    Reconciled out;
    // The rows the body read are current unless another connection wrote since.
    auto current = cache.still_current(statements);
    if (!current) return err(ScanError::failure(current.error()));
    if (!*current) cache.invalidate();
    std::unordered_set<std::string> listed;
    for (const auto& l : listings) listed.insert(l.folder_path);
    auto folders = list_folders_under_root(run.store->library, run.root);
    if (!folders) return err(ScanError::failure(folders.error()));
    for (const auto& [folder_id, folder_path] : *folders) {
        if (auto st_ = gate(run); !st_) return err(std::move(st_).error());
        if (folder_in_nested_root(run.inputs.roots, run.root, folder_path) || listed.count(folder_path)) continue;
        // A subtree the enumeration did not see whole keeps its rows until a scan sees it.
        if (under_any(unvisited, folder_path)) continue;
        auto ids = store::media::media_ids_of_folder(statements.library, folder_id);
        if (!ids) return err(db_error(ids.error()));
        out.removed += ids->size();
        if (auto st_ = remove_vanished_rows(run, *ids); !st_) return err(std::move(st_).error());
    }

    // Copies whose original is unchanged as well keep their links without a new comparison.
    const LinkStandsCheck link_stands = detect && run.hooks.duplicates
                                            ? run.hooks.duplicates->unchanged_link_check(run.store->library)
                                            : LinkStandsCheck{};
    for (auto& listing : listings) {
        if (auto st_ = gate(run); !st_) return err(std::move(st_).error());
        out.files += listing.records.size();
        // Registered by the body during this scan, with nobody writing since: the id is known and
        // the row is managed.
        std::optional<std::int64_t> folder_id;
        if (auto known = cache.folder_ids().find(listing.folder_path); known != cache.folder_ids().end())
            folder_id = known->second;
        if (!folder_id) {
            // A directory without media files needs no row of its own: the end of the scan would
            // drop it again, so registering it would make every rescan write.
            if (listing.records.empty()) {
                auto existing = find_folder_row(statements, listing.folder_path);
                if (!existing) return err(ScanError::failure(existing.error()));
                if (!*existing) continue;
            }
            auto ensured = ensure_folder_row(statements, listing.folder_path);
            if (!ensured) return err(ScanError::failure(ensured.error()));
            folder_id = *ensured;
        }
        ExistingRowMap map;
        if (auto r = cache.take_folder_rows(statements, *folder_id, map); !r) return err(ScanError::failure(r.error()));
        std::erase_if(map, [&](const auto& entry) { return !has_enabled_extension(entry.first, run.extensions); });
        CopyLinkStands copy_link_stands;
        if (link_stands)
            copy_link_stands = [&](const std::string& filename, std::int64_t target) {
                return link_stands(join_path(listing.folder_path, filename), target);
            };
        auto kept = classify_folder_records(std::move(listing.records), map, stored_this_scan, *folder_id, detect,
                                            copy_link_stands);
        if (!map.empty()) {
            std::vector<std::int64_t> gone;
            for (const auto& [name, row] : map) gone.push_back(row.id);
            out.removed += gone.size();
            if (auto st_ = remove_vanished_rows(run, gone); !st_) return err(std::move(st_).error());
        }
        const auto disk_time = sidecar::sidecar_mtime_ms(listing.folder_path);
        auto stored_time = store::folders::stored_sidecar_time(statements.library, *folder_id);
        if (!stored_time) return err(db_error(stored_time.error()));
        const std::optional<std::int64_t> stored = *stored_time;
        bool import = disk_time != stored;
        for (const auto& k : kept) import = import || k.is_new;
        if (!import) {
            auto lo = stored_this_scan.lower_bound({*folder_id, std::string()});
            import = lo != stored_this_scan.end() && lo->first == *folder_id;
        }
        if (import) out.sidecars.push_back(SidecarImportFolder{listing.folder_path, *folder_id, disk_time});
        if (!kept.empty()) out.jobs.push_back(FolderJob{listing.folder_path, *folder_id, std::move(kept)});
    }
    return out;
}

// Rows that point as duplicates to a file about to be rewritten lose the link.
ScanStatus clear_links_to_rewritten(const ScanRun& run, const std::vector<FolderJob>& jobs) {
    if (auto st_ = gate(run); !st_) return st_;
    if (jobs.empty()) return {};
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto st_ = cancel(run); !st_) return st_;
    std::vector<std::pair<std::int64_t, std::string_view>> files;
    for (const auto& job : jobs)
        for (const auto& k : job.records) files.emplace_back(job.folder_id, k.record.filename);
    if (auto r = store::media::unlink_duplicates_of(run.store->library, files); !r) return err(db_error(r.error()));
    return {};
}

// The kept records in batches, photos first.
ScanResult<ChangesStored> store_changed_files(ScanRun& run, std::vector<FolderJob> jobs) {
    ChangesStored out;
    for (const auto& j : jobs) out.files += j.records.size();
    const std::uint64_t total = run.done + out.files;
    std::vector<FileJob> photos, videos;
    for (auto& j : jobs)
        for (auto& k : j.records) {
            auto& list = k.record.kind == media::MediaKind::video ? videos : photos;
            list.push_back(FileJob{j.folder_path, std::move(k.record), j.folder_id, k.is_new});
        }
    jobs.clear();
    auto store_batch = [&](std::vector<FileJob> batch) -> ScanStatus {
        auto stored = scan_fan_out(run, std::move(batch), total);
        if (!stored) return err(std::move(stored).error());
        out.quick_thumbs += stored->quick_thumbs;
        add_batch_times(out.times, stored->times);
        return {};
    };
    bool first = true;
    for (auto* list : {&photos, &videos}) {
        std::vector<FileJob> batch;
        auto limit = [&] { return batch_size(list == &videos, first); };
        for (auto& job : *list) {
            if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
            batch.push_back(std::move(job));
            if (batch.size() >= limit()) {
                if (auto st_ = store_batch(std::exchange(batch, {})); !st_) return err(std::move(st_).error());
                first = false;
            }
        }
        if (!batch.empty()) {
            if (auto st_ = store_batch(std::exchange(batch, {})); !st_) return err(std::move(st_).error());
            first = false;
        }
    }
    return out;
}

// The clean-up transaction: the duplicate links' upkeep and the folders' sort keys. With stage
// timing, the time it took.
ScanResult<std::uint64_t> finish(const ScanRun& run) {
    const auto t = SteadyClock::now();
    if (auto st_ = gate(run); !st_) return err(std::move(st_).error());
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
    db::Connection& library = run.store->library;
    db::Transaction tx(library);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
    if (run.hooks.duplicates)
        if (auto r = run.hooks.duplicates->maintain_duplicate_links(library); !r)
            return err(ScanError::failure(r.error()));
    if (auto r = refresh_folder_sort_keys(library); !r) return err(ScanError::failure(r.error()));
    if (auto r = record_root_disk(library, run.disk); !r) return err(db_error(r.error()));
    if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    guard.release();
    return run.stage_timing ? ns_since(t) : 0;
}

// One scan at a time; a waiting scan still notices its cancellation.
ScanResult<PoisonLock::Guard> take_scan_lock(const ScanRun& run) {
    for (;;) {
        if (run.control.cancelled()) return err(ScanError::cancelled());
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

// The directory to scan, canonical and still a directory; a missing one may have gone with its
// disk, which the user is told instead.
ScanResult<std::string> resolve_scan_root(ScanRun& run) {
    auto canonical = canonical_scan_path(run.inputs.directory);
    if (!canonical) return err(ScanError::failure("folder not found: " + run.inputs.directory));
    if (!is_directory(*canonical))
        return err(missing_directory(run.store->library, run.inputs.roots, *canonical, run.seams.mount_table));
    return std::move(*canonical);
}

// A library without media keeps no thumbnails either.
ScanStatus clear_thumbnails_of_empty_library(ScanStore& store) {
    auto empty = store::media::library_is_empty(store.library);
    if (!empty) return err(db_error(empty.error()));
    if (*empty)
        if (auto r = store::scan::delete_all_thumbnails(store.thumbs); !r) return err(db_error(r.error()));
    return {};
}

std::unique_ptr<ScanWorkerPool> make_worker_pool(int threads) {
    std::unique_ptr<ScanWorkerPool> pool;
    if (auto made = ScanWorkerPool::create(threads)) {
        pool = std::move(made).value();
    } else {
        diagnostic_line("[scan] local worker pool unavailable, using the default oneTBB pool: " + made.error());
    }
    return pool;
}

// The parts the stages share, made when the scan starts: the store, the canonical root (an empty
// library's thumbnails dropped), the pool, and the plan's switches.
ScanStatus start_run(ScanRun& run, const WorkerPlan& plan) {
    run.stage_timing = plan.stage_timing;
    run.io_workers = plan.io_workers;
    run.exclusions.clear();
    run.done = 0;
    auto store = open_scan_store(run.paths);
    if (!store) return err(std::move(store).error());
    run.store = std::move(store).value();
    auto root = resolve_scan_root(run);
    if (!root) return err(std::move(root).error());
    run.root = std::move(root).value();
    // Before anything is read: a root whose disk is away must not be taken for an emptied folder.
    auto disk = check_root_disk(run.store->library, run.inputs.roots, run.root, run.seams.mount_table);
    if (!disk) return err(std::move(disk).error());
    run.disk = std::move(disk).value();
    if (run.disk.other_file_system) return {};
    if (auto st_ = clear_thumbnails_of_empty_library(*run.store); !st_) return st_;
    run.pool = make_worker_pool(plan.cpu_workers);
    return {};
}

// The scan body: the enumeration, with the new files stored as they are found.
ScanResult<BodyOutcome> enumerate_and_store_new(ScanRun& run) {
    if (auto r = run.store->row_cache.begin(run.store->statements, run.root); !r)
        return err(ScanError::failure(r.error()));
    auto outcome = scan_pipeline_body(run);
    if (!outcome) return err(std::move(outcome).error());
    for (const auto& temp : outcome->listing.sidecar_temp_files)
        sidecar::remove_stale_temp_file(temp, sidecar::kSidecarFileName);
    if (run.seams.after_enumeration) run.seams.after_enumeration();
    return outcome;
}

// The body's figures: how the files were found, the new files stored, and the names and folders
// it had to leave out, which count as failures.
void add_body_figures(Stats& stats, BodyOutcome& body) {
    stats.enumeration_source = std::move(body.source);
    stats.fallback_reason = std::move(body.fallback_reason);
    stats.updated += body.stored.files;
    stats.quick_thumbs += body.stored.quick_thumbs;
    EnumerationResult& listing = body.listing;
    if (listing.skipped_names) stats.failures += listing.skipped_names;
    stats.failures += listing.unreadable_folders.size();
    for (auto& f : listing.unreadable_folders) stats.folder_failures.push_back(std::move(f));
    for (auto& f : listing.non_utf8_folders) stats.folder_failures.push_back(std::move(f));
}

// The root must still be the directory that was walked.
ScanStatus check_root_unchanged(const ScanRun& run, const EnumerationResult& listing) {
    if (auto st_ = gate(run); !st_) return st_;
    if (auto st_ = check_scan_root_still_readable(run.root); !st_) return st_;
    if (listing.root_dev != 0 || listing.root_ino != 0) {
        struct stat now {};
        if (::stat(run.root.c_str(), &now) != 0 || static_cast<std::uint64_t>(now.st_dev) != listing.root_dev ||
            static_cast<std::uint64_t>(now.st_ino) != listing.root_ino)
            return err(ScanError::failure("scan root became unavailable: " + run.root,
                                          std::string("it is no longer the directory that was listed")));
    }
    return {};
}

// The listing as the change test needs it: excluded files dropped and, after a fast-index
// enumeration, its folders completed (the time that takes added to the enumeration's).
ScanStatus complete_listing(ScanRun& run, bool fast_index, EnumerationResult& listing) {
    drop_excluded_records(listing.listings, run.exclusions);
    if (fast_index) {
        const auto t = SteadyClock::now();
        auto checks_ns = complete_fast_index_groups(run.store->library, run.root, run.inputs.roots, listing.listings,
                                                    run.stage_timing);
        if (!checks_ns) return err(ScanError::failure(checks_ns.error()));
        listing.file_metadata_task_ns += *checks_ns;
        if (run.stage_timing) listing.enumerate_wall_ns += ns_since(t);
    }
    return cancel(run);
}

// The change test against the stored rows, then the duplicate pass over what is to be stored.
ScanResult<Reconciled> reconcile_and_detect(ScanRun& run, EnumerationResult& listing, const NewFilesStored& stored) {
    const auto reconcile_start = SteadyClock::now();
    auto changes = reconcile(run, listing.listings, listing.unvisited_subtrees, stored.names);
    if (!changes) return err(std::move(changes).error());
    if (auto st_ = clear_links_to_rewritten(run, changes->jobs); !st_) return err(std::move(st_).error());
    if (run.inputs.options.detect_duplicates && run.hooks.duplicates) {
        if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
        auto pass = run.hooks.duplicates->detect_duplicates(run.store->library, stored.duplicate_groups,
                                                            std::move(changes->jobs), stored.names, run.control);
        if (!pass) return err(std::move(pass).error());
        changes->jobs = std::move(pass->jobs);
        if (!pass->added.empty()) {
            std::uint64_t left = 0;
            for (const auto& j : changes->jobs) left += j.records.size();
            report_stored_batch(run.hooks, ScanBatchReport{std::move(pass->added), {}, run.done, run.done + left});
        }
    }
    if (run.stage_timing) changes->wall_ns = ns_since(reconcile_start);
    return changes;
}

// The sidecars of the folders that need it. Folders whose sidecar could not be imported keep their
// rows and user data and their stored sidecar time, so every scan tries them again; the page is
// told which they are.
ScanResult<SidecarsImported> import_sidecars(ScanRun& run, const std::vector<SidecarImportFolder>& sidecars) {
    if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
    const auto sidecar_start = SteadyClock::now();
    auto imported = sync_sidecar_into_db(run.store->library, sidecars, run.hooks.sidecar_imports.get());
    if (!imported) return err(std::move(imported).error());
    SidecarsImported out;
    std::size_t not_imported = 0;
    for (const auto& f : imported->failures) {
        if (f.kind == FolderFailure::Kind::sidecar_entries) {
            diagnostic_line("[scan] sidecar of " + f.folder + " imported without some entries: " + f.error);
            continue;
        }
        ++not_imported;
        diagnostic_line("[scan] sidecar of " + f.folder + " not imported: " + f.error);
    }
    out.imported = sidecars.size() - not_imported;
    out.failures = std::move(imported->failures);
    if (auto st_ = cancel(run); !st_) return err(std::move(st_).error());
    if (run.stage_timing) out.wall_ns = ns_since(sidecar_start);
    return out;
}

ScanResult<Stats> scan_library(ScanRun& run) {
    auto lock = take_scan_lock(run);
    if (!lock) return err(std::move(lock).error());
    if (auto st_ = gate(run); !st_) return err(std::move(st_).error());
    const auto start = SteadyClock::now();
    const EnvLookup env = run.seams.env ? run.seams.env : EnvLookup(process_env);
    const WorkerPlan plan = plan_scan_workers(env, query_system_resources());
    const CloseAtEnd close_at_end(run);
    Stats stats;

    if (auto st_ = start_run(run, plan); !st_) return err(std::move(st_).error());
    if (run.disk.other_file_system) {
        // A disk mounted inside the root: the walk of the root does not enter it, nor does this.
        diagnostic_line("[scan] " + run.root + " lies on another file system than its root " + run.disk.root +
                        ": not scanned");
        return stats;
    }
    if (plan.io_workers) {
        stats.stages.prefetch_limit_files = 64;
        stats.stages.prefetch_limit_bytes = 8388608;
    }

    auto body = enumerate_and_store_new(run);
    if (!body) return err(std::move(body).error());
    add_body_figures(stats, *body);
    EnumerationResult& listing = body->listing;
    if (auto st_ = check_root_unchanged(run, listing); !st_) return err(std::move(st_).error());
    if (auto st_ = complete_listing(run, stats.enumeration_source == "ntfs_candidates", listing); !st_)
        return err(std::move(st_).error());
    if (run.stage_timing) {
        stats.stages.enumerate_wall_ns = listing.enumerate_wall_ns;
        stats.stages.file_metadata_task_ns = listing.file_metadata_task_ns;
        stats.stages.directory_sort_wall_ns = listing.directory_sort_wall_ns;
    }
    stats.walk_ms = ms_since(start);
    stats.folders = listing.listings.size();

    auto changes = reconcile_and_detect(run, listing, body->stored);
    if (!changes) return err(std::move(changes).error());
    stats.files += changes->files;
    stats.removed += changes->removed;
    if (run.stage_timing) stats.stages.reconcile_wall_ns = changes->wall_ns;

    auto written = store_changed_files(run, std::move(changes->jobs));
    if (!written) return err(std::move(written).error());
    stats.updated += written->files;
    stats.quick_thumbs += written->quick_thumbs;
    add_batch_times(stats.stages, written->times);

    auto sidecars = import_sidecars(run, changes->sidecars);
    if (!sidecars) return err(std::move(sidecars).error());
    stats.sidecars = sidecars->imported;
    stats.failures += sidecars->failures.size();
    for (auto& f : sidecars->failures) stats.folder_failures.push_back(std::move(f));
    if (run.stage_timing) stats.stages.sidecar_wall_ns = sidecars->wall_ns;

    auto cleanup_ns = finish(run);
    if (!cleanup_ns) return err(std::move(cleanup_ns).error());
    if (run.stage_timing) stats.stages.sort_cleanup_wall_ns = *cleanup_ns;
    stats.total_ms = ms_since(start);
    return stats;
}

}  // namespace

ScanResult<Stats> run_scan(ScanRun& run) {
    run.extensions.clear();
    for (const auto& e : run.inputs.options.enabled_extensions) run.extensions.insert(ascii_lower(e));
    // An unexpected failure inside the scan poisons the scan lock on its way out (the guard
    // sees the unwinding) and becomes this scan's error.
    try {
        return scan_library(run);
    } catch (const std::exception& e) {
        return err(ScanError::failure("scan failed unexpectedly", std::string(e.what())));
    } catch (...) {
        return err(ScanError::failure("scan failed unexpectedly"));
    }
}

}  // namespace kestil::indexer
