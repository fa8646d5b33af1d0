// The scanner thread's loop and its handling of each scanner message.
#include "indexer/scan/scanner_thread.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "common/is_directory.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/roots/root_store.h"
#include "indexer/scan/enumerate_root.h"
#include "indexer/scan/scan_progress.h"
#include "media/video/ffmpeg_runner.h"

namespace kestil::scan {

using roots::RootPolicy;

// Works as a difference of two sets: the targets, trimmed and collapsed, against `watched`. With
// targets /p and /p/x while /p/x and /q are watched, only /p is wanted, so /p/x and /q are
// unwatched first and /p is watched after. A path enters `watched` only once its watch succeeded,
// and leaves it once the unwatch succeeded or when there is no watcher to ask.
std::vector<WatchFailure> update_watch_targets(watch::WatchTargets* watcher, const std::string& watcher_error,
                                               roots::PathSet& watched, const std::vector<std::string>& targets) {
    roots::PathSet wanted_all;
    for (const auto& t : targets) wanted_all.insert(trim_path_separators(t));
    const std::vector<std::string> top = roots::collapse_nested_paths(std::move(wanted_all));
    const roots::PathSet wanted(top.begin(), top.end());

    std::vector<WatchFailure> failures;
    // A copy is walked because the loop erases from `watched`, which would invalidate the iterator
    // standing on the erased path.
    const std::vector<std::string> current(watched.begin(), watched.end());
    for (const auto& path : current) {
        if (wanted.count(path) != 0) continue;
        if (watcher) {
            Status removed = watcher->unwatch(path);
            if (!removed) {
                failures.push_back(WatchFailure{path, removed.error()});
                continue;
            }
        }
        watched.erase(path);
    }
    for (const auto& path : top) {
        if (watched.count(path) != 0) continue;
        // Reached only for a path not yet watched, so a missing watcher with nothing new to watch
        // reports no failure. One entry with an empty folder speaks for all the remaining paths,
        // hence the break.
        if (!watcher) {
            failures.push_back(
                WatchFailure{"", watcher_error.empty() ? std::string("the folder watcher is not running") : watcher_error});
            break;
        }
        Status added = watcher->watch(path);
        if (!added) {
            failures.push_back(WatchFailure{path, added.error()});
            continue;
        }
        watched.insert(path);
    }
    return failures;
}

namespace {

std::string display(std::string_view path) { return utf8_lossy(path); }

// Display texts joined by the locale's list separator.
std::string join_display(const std::vector<std::string>& paths) {
    const std::string separator = i18n::tr("common.list_separator");
    std::string joined;
    for (const auto& p : paths) {
        if (!joined.empty()) joined += separator;
        joined += display(p);
    }
    return joined;
}

// Holds the thread's state between messages. `run` takes one message and `std::visit` picks the
// `handle` overload for its type; the handlers share `watched_`, the hooks and the context's own
// members without a lock, because they all run on the thread that called `run`.
class ScannerLoop {
public:
    explicit ScannerLoop(ScannerContext c) : ctx_(std::move(c)) {
        if (!ctx_.load_roots) ctx_.load_roots = [](const DataPaths& p) { return roots::load_roots(p); };
        if (!ctx_.diagnostic) {
            ctx_.diagnostic = [](const std::string& line) { diagnostic_line(line); };
        }
        if (!ctx_.clock) ctx_.clock = [] { return std::chrono::steady_clock::now(); };
        // Copied after the defaults above are filled in; done earlier, `hooks_` would hold an
        // empty `diagnostic` and `clock` whenever the caller left them out.
        hooks_.events = ctx_.events;
        hooks_.enqueue_thumbnails = ctx_.thumbnails.enqueue;
        hooks_.bump_pause_revision = ctx_.bump_pause_revision;
        hooks_.diagnostic = ctx_.diagnostic;
        hooks_.clock = ctx_.clock;
    }

    // The stop flag is read only once a message has arrived, so setting the flag does not by
    // itself end a thread waiting in `recv`: a message or the closing of the channel must follow.
    void run(ScannerReceiver& receiver) {
        for (;;) {
            std::optional<ScannerMessage> message = receiver.recv();
            if (!message) return;
            if (std::holds_alternative<Stop>(*message)) return;
            if (stopping()) return;  // the message and any reply channel in it are dropped
            std::visit([this](auto& m) { handle(m); }, *message);
        }
    }

private:
    bool stopping() const { return ctx_.stop && ctx_.stop->load(); }
    void say(const std::string& line) { ctx_.diagnostic(line); }
    void set_active(bool active) {
        if (ctx_.scan_active) ctx_.scan_active->store(active);
    }
    void bump() {
        if (ctx_.bump_pause_revision) ctx_.bump_pause_revision();
    }

    // Copies the list under its lock, so a scan reads its own copy and a later change waits for
    // the next job. A missing list and a poisoned lock both give an empty one.
    std::vector<std::string> enabled_extensions() {
        if (!ctx_.enabled_extensions) return {};
        auto guard = ctx_.enabled_extensions->lock();
        if (guard.poisoned()) return {};
        return *guard;
    }

    // The settings are read anew for each job. `cancel` passes the flag itself rather than its
    // value, so a stop set during the scan can still be seen.
    RootScanJob job_for(const std::string& path, std::optional<CandidateList> candidates) {
        RootScanJob job;
        job.root = path;
        job.candidates = std::move(candidates);
        job.detect_duplicates = ctx_.detect_duplicates && ctx_.detect_duplicates->load();
        job.enabled_extensions = enabled_extensions();
        job.cancel = ctx_.stop;
        return job;
    }

    // The roots, or none after reporting why they could not be read.
    std::optional<std::vector<roots::RootSetting>> load_roots_or_report(const std::string& context_line) {
        auto loaded = ctx_.load_roots(ctx_.paths);
        if (loaded) return std::move(loaded).value();
        say(context_line + loaded.error());
        return std::nullopt;
    }

    // ---- after-work ----

    void after_work() {
        if (stopping()) return;
        if (ctx_.thumbnails.enqueue_all) {
            Status queued = ctx_.thumbnails.enqueue_all();
            if (!queued) say("[thumbs] " + queued.error());
        }
        const FaceRunHooks& f = ctx_.faces;
        // A null `detection_enabled` turns this part off, while a null `stopped_by_user` counts as
        // not stopped. The request is stored before `start_run`, so a run started here already
        // finds it set.
        if (f.detection_enabled && f.detection_enabled->load() && !(f.stopped_by_user && f.stopped_by_user->load())) {
            if (f.rescan_requested) f.rescan_requested->store(true);
            if (f.start_run) f.start_run();
        }
    }

    // ---- watch list ----

    static std::vector<std::string> always_paths(const std::vector<roots::RootSetting>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) {
            if (r.policy == RootPolicy::Always) out.push_back(r.path);
        }
        return out;
    }

    // A root list that cannot be read keeps the current watches (an empty list would silently stop
    // watching everything) and is reported.
    Result<std::vector<std::string>> watch_targets_from_roots() {
        auto loaded = ctx_.load_roots(ctx_.paths);
        if (!loaded) return err("could not load the roots: " + loaded.error());
        return always_paths(loaded.value());
    }

    // Each folder that could not be watched is named to the page; `concerned` stands for a
    // failure of the whole list.
    void report_watch_failures(const std::vector<WatchFailure>& failures, const std::string& concerned,
                               const char* message_key) {
        for (const auto& f : failures) {
            const std::string folder = f.folder.empty() ? concerned : display(f.folder);
            const std::string message = i18n::tr(message_key, {{"error", f.error}});
            say("[watch] " + folder + ": " + message);
            ctx_.events->scan_failure(folder, ScanFailureKind::Watch, message);
        }
    }

    // Reads the root list again instead of adding the scanned root alone, because the update needs
    // the full set of targets: whatever is missing from them gets unwatched. If the list cannot be
    // read, `watched_` is left alone and the one failure is reported under the scanned root.
    void refresh_after_root_scan(const std::string& root_text) {
        auto targets = watch_targets_from_roots();
        const std::vector<WatchFailure> failures =
            targets ? update_watch_targets(ctx_.watcher, ctx_.watcher_error, watched_, targets.value())
                    : std::vector<WatchFailure>{WatchFailure{root_text, targets.error()}};
        report_watch_failures(failures, root_text, "app.watch_start_failed");
    }

    // Folders the scan left out or could not fully import: one notice each, sent after the scan's
    // final progress so the page (which holds notices back while a scan runs) shows them.
    void report_folder_failures(const ScanTotals& totals) {
        using Kind = indexer::FolderFailure::Kind;
        for (const auto& f : totals.folder_failures) {
            const std::string folder = display(f.folder);
            // For `non_utf8_names` the key picked here goes unused: that text has its own key and
            // takes the names under {names} instead of {error}.
            const char* key = f.kind == Kind::unreadable        ? "indexer.folder_unreadable"
                              : f.kind == Kind::sidecar_entries ? "indexer.sidecar_entries_refused"
                                                                : "indexer.sidecar_not_imported";
            const std::string message =
                f.kind == Kind::non_utf8_names
                    ? i18n::tr("indexer.names_not_utf8", {{"folder", folder}, {"names", f.error}})
                    : i18n::tr(key, {{"folder", folder}, {"error", f.error}});
            ctx_.events->scan_failure(folder, ScanFailureKind::Scan, message);
        }
    }

    // ---- messages ----

    void handle(ScanRoot& m) {
        // An excluded root returns before the first event and leaves the once-scan journal
        // untouched. Past this line there is no other return, so a failed scan also sends its
        // closing progress event and clears the active flag.
        if (m.policy == RootPolicy::Excluded) return;
        const std::string root_text = display(m.path);
        set_active(true);
        ctx_.events->scan_progress(ScanProgressEvent{root_text, 0, 0, false, std::nullopt});
        ScanFileAddedState added(ctx_.clock());

        // Timed apart because the choice runs before `scan_root`, whose own totals cannot include
        // it; the time is added to them below.
        const auto prescan_start = ctx_.clock();
        RootEnumeration how = ctx_.fast_index ? choose_root_enumeration(*ctx_.fast_index, m.path) : RootEnumeration{};
        const auto prescan = ctx_.clock() - prescan_start;

        std::optional<CandidateList> candidates;
        if (how.kind == RootEnumeration::Kind::Candidates) candidates = std::move(how.paths);
        auto result = ctx_.scanner->scan_root(job_for(m.path, std::move(candidates)), [&](const BatchProgress& b) {
            on_scan_batch(hooks_, root_text, added, b);
        });

        if (result) {
            ScanTotals& totals = result.value();
            if (how.kind == RootEnumeration::Kind::WalkWithReason) {
                totals.enumeration_source = "walk_fallback";
                totals.fallback_reason = how.reason;
            }
            // Rounds down to whole milliseconds: a choice that took 12.9 ms adds 12, so a
            // `walk_ms` of 30 becomes 42 and a `total_ms` of 100 becomes 112. The stage figure
            // below takes the full 12900000 ns.
            const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(prescan).count());
            totals.walk_ms += ms;
            totals.total_ms += ms;
            if (ctx_.stage_timing) {
                totals.stages.enumerate_wall_ns +=
                    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(prescan).count());
            }
            if (totals.fallback_reason && ctx_.fast_index) {
                ctx_.fast_index->set_status_message(i18n::tr("app.scan_regular", {{"reason", *totals.fallback_reason}}));
            }
        }
        if (ctx_.fast_index) ctx_.events->fast_index_changed(ctx_.fast_index->snapshot());

        if (!result) {
            const std::string message = i18n::tr("app.scan_failed", {{"error", result.error().message}});
            say("[scan] " + root_text + ": " + message);
            // If files were added before the failure, the error goes out with their last event;
            // otherwise `scan_failure` carries it. The closing progress event repeats the text in
            // both cases.
            if (added.added_count > 0) {
                emit_scan_file_added(hooks_, added, root_text, true, true, message);
            } else {
                ctx_.events->scan_failure(root_text, ScanFailureKind::Scan, message);
            }
            ctx_.events->scan_progress(ScanProgressEvent{root_text, 0, 0, true, message});
            // The folder its disk was mounted on is watched, so that the disk's return is seen.
            if (result.error().disk_away && m.policy == RootPolicy::Always) refresh_after_root_scan(root_text);
        } else {
            const ScanTotals& totals = result.value();
            if (ctx_.fast_index) update_small_roots(*ctx_.fast_index, m.path, totals);
            say("[scan] " + root_text + ": " + indexer::stats_diagnostic(totals));
            if (added.added_count > 0) emit_scan_file_added(hooks_, added, root_text, true, false, std::nullopt);
            // Both counters get the same number, so a scan that updated 7 files closes at 7 and 7,
            // while a failed one closes at 0 and 0.
            ctx_.events->scan_progress(ScanProgressEvent{root_text, totals.updated, totals.updated, true, std::nullopt});
            report_folder_failures(totals);
            if (m.policy == RootPolicy::Always) refresh_after_root_scan(root_text);
        }

        if (ctx_.scan_requests) {
            Status booked = finish_once_scan(*ctx_.scan_requests, m.path, m.policy, result.ok());
            if (!booked) say("[scan] " + root_text + ": could not update once-scan journal: " + booked.error());
        }
        // Cleared before the revision is bumped, so whoever reacts to the bump finds the scan
        // over; in the other order it could still read true and take the scan as running.
        set_active(false);
        bump();
        after_work();
    }

    // The folders of a batch that a rescan takes up: those under a root whose policy is always,
    // and there only where that root's walk goes (never into a hidden, "$" or system folder).
    // A folder above the roots stands for the roots below it whose folder went away (with their
    // disk, say): a vanished path is reported by its nearest folder that is still there.
    static std::vector<std::string> rescan_targets(const std::vector<roots::RootSetting>& root_list,
                                                   const std::vector<std::string>& paths) {
        roots::PathSet targets;
        for (const auto& dir : paths) {
            const roots::RootSetting* root = roots::governing_root(root_list, dir);
            if (!root) {
                for (const auto& below : root_list) {
                    // With a change reported for /mnt and an Always root /mnt/disk, that root
                    // becomes a target only if it is no longer a directory. While it is still
                    // there, this change causes no rescan of it.
                    if (below.policy == RootPolicy::Always && path_is_within(below.path, dir) && !is_directory(below.path))
                        targets.insert(below.path);
                }
                continue;
            }
            if (root->policy != RootPolicy::Always) continue;
            if (auto folder = indexer::rescan_folder(root->path, dir)) targets.insert(std::move(*folder));
        }
        // Collapsing leaves one job for nested folders: targets /a and /a/b become just /a.
        return roots::collapse_nested_paths(std::move(targets));
    }

    // A batch with nothing to rescan wakes nothing; the after-work follows only a rescan that
    // changed the library (or failed, when what it did before failing is not known).
    void handle(ChangedPaths& m) {
        auto loaded = load_roots_or_report("[rescan] could not load the roots: ");
        if (!loaded && !m.paths.empty()) {
            // The changes cannot be placed under their roots; say so rather than drop them unseen.
            ctx_.events->scan_failure(join_display(m.paths), ScanFailureKind::Scan,
                                      i18n::tr("app.scan_failed", {{"error", "could not load the roots"}}));
        }
        if (!loaded) return;
        const std::vector<std::string> targets = rescan_targets(*loaded, m.paths);
        if (targets.empty()) return;
        set_active(true);
        bool changed = false;
        for (const auto& dir : targets) {
            // A stop between folders leaves the loop but not the function, so the active flag is
            // still cleared; `after_work` then returns at its own check.
            if (stopping()) break;
            // The call must stand first: in `changed || rescan_directory(dir)` the first change
            // would short-circuit the rest and leave the later folders unscanned.
            changed = rescan_directory(dir) || changed;
        }
        set_active(false);
        bump();
        if (changed) after_work();
    }

    // Whether the rescan changed the library, as far as is known.
    bool rescan_directory(const std::string& dir) {
        const std::string dir_text = display(dir);
        ScanFileAddedState added(ctx_.clock());
        // Passed by reference to `on_rescan_batch` and read after the scan: a closing progress
        // event is sent only when this is set, so a rescan that showed no progress does not close
        // one.
        bool progress_shown = false;
        auto result = ctx_.scanner->scan_root(job_for(dir, std::nullopt), [&](const BatchProgress& b) {
            on_rescan_batch(hooks_, dir_text, added, progress_shown, b);
        });
        if (!result) {
            const std::string message = i18n::tr("app.scan_failed", {{"error", result.error().message}});
            say("[rescan] " + dir_text + ": " + message);
            if (added.added_count > 0) {
                emit_scan_file_added(hooks_, added, dir_text, true, true, message);
            } else {
                ctx_.events->scan_failure(dir_text, ScanFailureKind::Scan, message);
            }
            if (progress_shown) ctx_.events->scan_progress(ScanProgressEvent{dir_text, 0, 0, true, message});
            return true;
        }
        const ScanTotals& totals = result.value();
        ctx_.events->rescan_succeeded(dir_text);
        say("[rescan] " + dir_text + ": " + indexer::stats_diagnostic(totals));
        if (added.added_count > 0) emit_scan_file_added(hooks_, added, dir_text, true, false, std::nullopt);
        if (progress_shown) {
            ctx_.events->scan_progress(ScanProgressEvent{dir_text, totals.updated, totals.updated, true, std::nullopt});
        } else if (totals.removed > 0 || totals.sidecars > 0) {
            ctx_.events->library_changed();
        }
        report_folder_failures(totals);
        return added.added_count > 0 || totals.updated > 0 || totals.removed > 0 || totals.sidecars > 0;
    }

    // Brings the watches in step with the stored roots without scanning anything. The after-work
    // runs even if the roots could not be read.
    void handle(ReloadRoots&) {
        auto loaded = ctx_.load_roots(ctx_.paths);
        if (!loaded) {
            // Unreadable roots keep what is watched; the folders still watched are the ones concerned.
            const std::vector<std::string> concerned(watched_.begin(), watched_.end());
            report_watch_failures({WatchFailure{"", "could not load the roots: " + loaded.error()}},
                                  join_display(concerned), "app.watch_target_update_failed");
        } else {
            const std::vector<std::string> targets = always_paths(loaded.value());
            report_watch_failures(update_watch_targets(ctx_.watcher, ctx_.watcher_error, watched_, targets),
                                  join_display(targets), "app.watch_target_update_failed");
        }
        after_work();
    }

    void handle(LibraryChanged&) {
        ctx_.events->library_changed();
        after_work();
    }

    // The after-work comes last so that `enqueue_all`, which takes up media lacking a thumbnail,
    // can refill the cache just cleared. Without a service the requester still gets an answer, the
    // kNoThumbnailService error.
    void handle(ClearThumbnailCache& m) {
        ClearCacheReply reply = ctx_.thumbnails.clear_all ? ctx_.thumbnails.clear_all()
                                                          : ClearCacheReply(err(kNoThumbnailService));
        ctx_.events->thumbnail_cache_cleared();
        (void)m.reply.send(std::move(reply));
        after_work();
    }

    // Each path sends exactly one reply, so the requester is not left waiting. No after-work
    // follows: queueing again is left to `clear_folder`, whose warning tells when that failed.
    void handle(ClearFolderThumbnails& m) {
        if (!ctx_.thumbnails.clear_folder) {
            (void)m.reply.send(ClearFolderReply(err(kNoThumbnailService)));
            return;
        }
        auto cleared = ctx_.thumbnails.clear_folder(m.folder_id);
        if (!cleared) {
            (void)m.reply.send(ClearFolderReply(err(cleared.error())));
            return;
        }
        const FolderClearResult& r = cleared.value();
        ctx_.events->thumbnail_folder_cache_cleared(m.folder_id, r.ids);
        // A warning means the thumbnails are gone but were not queued again: the cleared event has
        // already been sent for them, and the requester gets an error in place of the count.
        if (r.warning) {
            (void)m.reply.send(ClearFolderReply(err(*r.warning)));
        } else {
            (void)m.reply.send(ClearFolderReply(FolderClearCount{r.ids.size(), r.pause_requested}));
        }
    }

    // Never called, since `run` returns on Stop first; `std::visit` needs an overload for the type
    // all the same.
    void handle(Stop&) {}

    ScannerContext ctx_;
    ProgressHooks hooks_;
    // Starts empty and changes only through `update_watch_targets`, so it lists what this thread
    // has successfully put under watch; a folder whose unwatching failed stays in it and is tried
    // again.
    roots::PathSet watched_;
};

}  // namespace

void scanner_thread_main(ScannerReceiver receiver, ScannerContext context) {
    ScannerLoop loop(std::move(context));
    loop.run(receiver);
}

}  // namespace kestil::scan
