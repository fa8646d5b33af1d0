// The scan-request path, the scanner's one-time bookkeeping and the start-up scans.
#include "indexer/scan/scan_requests.h"


#include <map>

#include "common/i18n.h"
#include "common/is_directory.h"

namespace kestil::scan {

using roots::RootPolicy;

// Turns scan requests into messages for the scanner and keeps one-time scans in step across the
// pending set, the journal and the channel. A one-time request is journaled, marked pending and
// sent; when its scan ends the key leaves the pending set, and on success the journal too.
// Start-up queues again what the journal still holds. Poisoned locks and a closed channel come
// back as error texts.
Status enqueue_scan_request(const std::atomic<bool>& accepting_work, ScanRequestState& state,
                            ScannerSender& sender, std::string path, RootPolicy policy) {
    // Held until return, so finish_once_scan, which takes the same lock, cannot run between the
    // insert and the send below.
    auto order = state.scan_request_lock.lock();
    if (order.poisoned()) {
        order.release();
        return err(kPoisonedLockText);
    }
    if (!accepting_work.load()) return err(i18n::tr("app.shutdown_in_progress"));
    // Computed before path is moved into the message.
    const std::string key = canonical_root_key(path);

    if (policy != RootPolicy::Once) {
        if (!sender.send(ScanRoot{std::move(path), policy})) return err(kClosedChannelText);
        return {};
    }

    auto pending = state.pending_once_scans.lock();
    if (pending.poisoned()) {
        pending.release();
        return err(kPoisonedLockText);
    }
    if (pending->count(key)) return {};  // the queued or running scan serves this request
    if (auto journaled = set_once_scan_journal_entry(state.journal, path, true); !journaled) return journaled;
    pending->insert(key);
    if (!sender.send(ScanRoot{std::move(path), policy})) {
        // A key left behind would make later requests for this root return early as already
        // served, with no scan to clear it.
        pending->erase(key);  // the journal entry stays: the next start runs the scan
        return err(kClosedChannelText);
    }
    return {};
}

Status finish_once_scan(ScanRequestState& state, std::string_view root_path, RootPolicy policy, bool succeeded) {
    auto order = state.scan_request_lock.lock();
    if (order.poisoned()) {
        order.release();
        return err(kPoisonedLockText);
    }
    if (policy != RootPolicy::Once) return {};
    const std::string key = canonical_root_key(root_path);
    {
        auto pending = state.pending_once_scans.lock();
        if (pending.poisoned()) {
            pending.release();
            return err(kPoisonedLockText);
        }
        pending->erase(key);
    }
    // After a failed scan the journal entry remains, and queue_startup_scans picks it up at the
    // next start.
    if (!succeeded) return {};
    return set_once_scan_journal_entry(state.journal, root_path, false);
}

Status queue_startup_scans(ScanRequestState& state, ScannerSender& sender, const std::vector<roots::RootSetting>& roots) {
    // Holds pointers into the caller's list, and lets the journal lock be released before the
    // pending lock is taken, as the lock order demands.
    std::vector<const roots::RootSetting*> once_to_queue;
    {
        std::map<std::string, const roots::RootSetting*> by_key;
        for (const auto& root : roots) by_key[canonical_root_key(root.path)] = &root;

        auto keys = state.journal.keys.lock();
        if (keys.poisoned()) {
            keys.release();
            return err(kJournalLockPoisoned);
        }
        RootKeySet kept;
        for (const auto& key : *keys) {
            auto found = by_key.find(key);
            // Also drops the key of a root that still exists but has since changed to another
            // policy.
            if (found == by_key.end() || found->second->policy != RootPolicy::Once) continue;
            kept.insert(key);
            if (is_directory(found->second->path)) once_to_queue.push_back(found->second);
        }
        if (kept != *keys) {
            if (auto w = write_once_scan_journal(state.journal.path, kept); !w) return w;
            *keys = std::move(kept);
        }
    }

    for (const auto& root : roots)
        if (root.policy == RootPolicy::Always) (void)sender.send(ScanRoot{root.path, RootPolicy::Always});

    for (const auto* root : once_to_queue) {
        {
            auto pending = state.pending_once_scans.lock();
            if (pending.poisoned()) {
                pending.release();
                return err(kPoisonedLockText);
            }
            // Inserted before the send: a scan that ended quickly would otherwise try to erase a
            // key not yet there, and the late insert would block later requests.
            pending->insert(canonical_root_key(root->path));
        }
        if (!sender.send(ScanRoot{root->path, RootPolicy::Once})) return err(kClosedChannelText);
    }
    if (!sender.send(LibraryChanged{})) return err(kClosedChannelText);
    return {};
}

}  // namespace kestil::scan
