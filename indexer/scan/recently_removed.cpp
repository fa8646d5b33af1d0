// The recently-removed registry with its 600 s expiry and 4096-entry bound.
#include "indexer/scan/recently_removed.h"

#include <atomic>
#include <memory>

namespace kestil::indexer {

// Remembers removed files in a map for lookup by path and in a queue that holds the same records
// in time order for expiry. Both are guarded by one mutex, and both public methods expire old
// records before doing their own work. The clock is called with that mutex held, so a supplied
// clock must not call back into the registry.
RecentlyRemovedFiles::RecentlyRemovedFiles(Clock clock) : clock_(std::move(clock)) {}

void RecentlyRemovedFiles::expire_locked() {
    const auto now = clock_();
    while (!queue_.empty()) {
        const auto& [key, at] = queue_.front();
        // A time in the future counts as just recorded; exactly 600 s is not yet expired.
        const auto age = now > at ? now - at : std::chrono::steady_clock::duration::zero();
        if (age <= kLifetime) break;
        auto it = map_.find(key);
        // A path recorded again leaves its older queue record behind. Recorded at 0 s and 500 s,
        // the first record is popped after 600 s, but the map entry carries 500 s and stays.
        if (it != map_.end() && it->second.at == at) map_.erase(it);
        queue_.pop_front();
    }
}

void RecentlyRemovedFiles::record(const std::string& path, const Entry& entry) {
    std::lock_guard<std::mutex> l(mutex_);
    expire_locked();
    while (map_.size() >= kMaxEntries && !queue_.empty()) {
        // Copied, not referenced, because the record is popped before its key is used.
        auto [key, at] = queue_.front();
        queue_.pop_front();
        auto it = map_.find(key);
        if (it != map_.end() && it->second.at == at) map_.erase(it);
    }
    const auto now = clock_();
    map_[path] = Stored{entry, now};
    queue_.emplace_back(path, now);
}

bool RecentlyRemovedFiles::matches(const std::string& path, std::uint64_t size, std::int64_t mtime,
                                   std::optional<std::int64_t> mtime_ns) {
    std::lock_guard<std::mutex> l(mutex_);
    expire_locked();
    auto it = map_.find(path);
    if (it == map_.end()) return false;
    const Entry& e = it->second.entry;
    if (e.size != size || e.mtime != mtime) return false;
    // Nanoseconds decide only when both sides have them; otherwise equal size and mtime are
    // enough.
    return !e.mtime_ns || !mtime_ns || *e.mtime_ns == *mtime_ns;
}

namespace {
std::atomic<RecentlyRemovedFiles*> g_registry{nullptr};
std::once_flag g_once;
}  // namespace

// Callers must expect null.
RecentlyRemovedFiles* recently_removed_files() { return g_registry.load(); }

void record_recently_removed_file(const std::string& path, const RecentlyRemovedFiles::Entry& entry) {
    std::call_once(g_once, [] {
        static RecentlyRemovedFiles registry;
        g_registry.store(&registry);
    });
    g_registry.load()->record(path, entry);
}

}  // namespace kestil::indexer
