// The fast-index commands: switching it on and off, its status, and whether a folder can use it.
#include <exception>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/events/emit.h"
#include "app/fast_index/fast_index_control.h"
#include "app/options/options_store.h"
#include "common/i18n.h"
#include "indexer/fast_index/fast_index.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

namespace {

// Switches the fast index on or off and reports its status. A change first claims the operation
// and the enabling flag, then applies the setting with a queue of two callbacks, one that loads
// the roots and one that requests scans. After that it stores the preference, clears the flag and
// sends the new status. The callbacks hold the app state by reference, so the queue must not
// outlive it.
FastIndexScanQueue scan_queue(AppState& state) {
    FastIndexScanQueue queue;
    queue.load_roots = [&state] { return state.load_roots(data_paths(state.data_dir)); };
    queue.enqueue = [&state](const std::string& path, roots::RootPolicy policy) -> Status {
        auto sender = state.scanner_sender->lock();
        if (sender.poisoned()) return err(kPoisonedLockText);
        return scan::enqueue_scan_request(*state.accepting_work, *state.scan_requests, *sender, path, policy);
    };
    return queue;
}

// After a failed enable: the "always" roots get their regular scans. Failures are ignored.
void queue_fallback_scans(const FastIndexScanQueue& queue) {
    auto roots = queue.load_roots();
    if (!roots) return;
    for (const auto& root : *roots)
        if (root.policy == roots::RootPolicy::Always) (void)queue.enqueue(root.path, roots::RootPolicy::Always);
}

// The user's preference follows the last completed request; a failed save changes nothing.
void save_preference(AppState& state, bool preferred) {
    // The lock is held across copy, save and replacement, so no other change made under it can
    // fall in between and be overwritten.
    auto live = state.options.live.lock();
    if (live.poisoned()) return;
    AppOptions copy = copy_app_options(*live);
    copy.fast_index_preferred = preferred;
    // The live options are replaced only after a successful save, so memory does not run ahead of
    // the stored file.
    if (save_app_options(state.data_dir, copy)) *live = std::move(copy);
}

shell::CommandReply set_fast_index_enabled(CommandCall& call) {
    const bool enabled = call.args.boolean("enabled");
    const bool defer_scan = call.args.opt_boolean("deferScan").value_or(false);
    AppState& state = *call.state;
    if (!state.accepting_work->load()) return error_reply(i18n::tr("app.shutdown_in_progress"));
    auto operation = begin_fast_index_operation(state.fast_index);
    if (!operation) return error_reply(operation.error());
    FastIndexState& fx = *state.fast_index;
    // The exchange tests and sets in one step, so of two callers only one goes on. The refused one
    // must leave the flag alone, and a return between here and the store(false) below would leave
    // later calls refused.
    if (fx.enabling.exchange(true)) return error_reply(i18n::tr("app.fast_index_preparing"));

    const FastIndexScanQueue queue = scan_queue(state);
    Status job;
    try {
        // Exceptions become an error in job, so the steps that store the preference and clear the
        // flag still run.
        job = apply_fast_index_setting(fx, enabled, !defer_scan, queue);
    } catch (const std::exception& e) {
        job = err(e.what());
    } catch (...) {
        job = err("fast-index setting failed");
    }
    // With enabled true, a failed job and no deferScan, the regular scans are queued; with
    // deferScan true nothing is queued here.
    if (enabled && !job && !defer_scan) queue_fallback_scans(queue);
    // A failed enable stores false, and so does every request to disable, whether or not it
    // succeeded.
    save_preference(state, enabled && job.ok());
    fx.enabling.store(false);
    // The snapshot is taken after the flag is cleared, and the event and the reply share it. The
    // event is sent even when the job failed and the reply is an error.
    const FastIndexStatus status = fast_index_status_snapshot(fx);
    (void)emit_fast_index_changed(call.services.events(), status);
    if (!job) return error_reply(job.error());
    return json_reply(to_json(status, write_fast_index_status));
}

shell::CommandReply fast_index_status(CommandCall& call) {
    return json_reply(to_json(fast_index_status_snapshot(*call.state->fast_index), write_fast_index_status));
}

shell::CommandReply fast_index_supported(CommandCall& call) {
    return json_reply(fast_index::is_ntfs_volume(call.args.text("path")) ? "true" : "false");
}

}  // namespace

Status register_fast_index_commands(CommandRegistry& registry) {
    if (auto r = registry.add("set_fast_index_enabled", set_fast_index_enabled); !r) return r;
    if (auto r = registry.add("fast_index_status", fast_index_status); !r) return r;
    // Only the path argument is used, so this command can answer without the app state.
    return registry.add("fast_index_supported", fast_index_supported, NeedsState::No);
}

}  // namespace kestil::app
