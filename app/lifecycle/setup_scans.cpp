// Journal reading, reconciliation and start-up scans.
#include "app/lifecycle/setup_scans.h"

#include <map>

#include "common/channel.h"

namespace kestil::app {

Result<std::set<std::string>> load_once_journal(OnceScanJournalStore& store, const std::string& path,
                                                const LineSink& line) {
    auto loaded = store.load(path);
    if (!loaded) {
        const JournalLoadError& e = loaded.error();
        // Only this kind ends the load with an error, and it does so before the file is touched.
        // Each other kind falls through to the reset below.
        if (e.kind == JournalLoadError::Kind::Unreadable) return err(e.text);
        // Derived state: losing it only means a one-time scan the user asked for is not
        // repeated; refusing to start would lock the user out of the library.
        line("[startup] resetting unreadable one-time scan journal " + path + ": " + e.text);
        if (auto reset = store.write(path, {}); !reset)
            line("[startup] could not reset one-time scan journal " + path + ": " + reset.error());
        return std::set<std::string>{};
    }
    std::set<std::string> keys;
    // Keys are computed again from the stored roots, so two entries with the same key become one,
    // and reconcile_once_journal can compare them with keys made by the same function.
    for (const auto& root : *loaded) keys.insert(store.canonical_root_key(root));
    return keys;
}

Result<std::vector<RootSetting>> reconcile_once_journal(OnceScanJournalStore& store, OnceJournal& journal,
                                                        const std::vector<RootSetting>& roots,
                                                        const std::function<bool(const std::string&)>& is_dir) {
    // Held until the function returns, file write included, so no other holder of this lock sees
    // the set between its change and a rollback.
    auto keys = journal.keys.lock();
    if (keys.poisoned()) {
        keys.release();
        return err("journal lock poisoned");
    }
    // The pointers refer into `roots` and last only for this call; what is returned is copied.
    std::map<std::string, const RootSetting*> by_key;  // a later root with the same key wins
    for (const auto& r : roots) by_key[store.canonical_root_key(r.path)] = &r;

    std::set<std::string> kept;
    std::vector<RootSetting> to_scan;
    for (const auto& key : *keys) {
        auto found = by_key.find(key);
        // With A, B and C journaled, A listed as once, B as always and C not listed, only A is
        // kept.
        if (found == by_key.end() || found->second->policy != RootPolicy::Once) continue;
        kept.insert(key);
        // A folder on a disconnected drive stays journaled and is retried next start.
        if (is_dir(found->second->path)) to_scan.push_back(*found->second);
    }
    if (kept != *keys) {
        // The move empties the set for the rollback below, so it is refilled at once.
        std::set<std::string> previous = std::move(*keys);
        *keys = kept;
        if (auto written = store.write(journal.path, kept); !written) {
            *keys = std::move(previous);
            return err(written.error());
        }
    }
    return to_scan;
}

Status queue_startup_scans(OnceScanJournalStore& store, ScannerSender& sender, RootKeySet& pending,
                           const std::vector<RootSetting>& roots, const std::vector<RootSetting>& once_roots) {
    for (const auto& r : roots)
        if (r.policy == RootPolicy::Always) (void)sender.scan_root(r.path, RootPolicy::Always);
    for (const auto& r : once_roots) {
        {
            // The inner block frees the lock before the send. The key goes in first, so the
            // request cannot be handled before its key is recorded.
            auto set = pending.lock();
            if (set.poisoned()) {
                set.release();
                return err(kPoisonedLockText);
            }
            set->insert(store.canonical_root_key(r.path));
        }
        if (auto sent = sender.scan_root(r.path, RootPolicy::Once); !sent) return err(kClosedChannelText);
    }
    // Sent even when both lists are empty.
    if (auto sent = sender.library_changed(); !sent) return err(kClosedChannelText);
    return {};
}

}  // namespace kestil::app
