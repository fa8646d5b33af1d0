// Files that a duplicate action trashed or excluded in the last ten minutes, so that a scan
// running meanwhile does not store them again from a stale listing. Ages are counted on the
// monotonic clock: a change of the wall clock neither keeps nor drops an entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestil::indexer {

class RecentlyRemovedFiles {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{600};
    static constexpr std::size_t kMaxEntries = 4096;

    struct Entry {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::optional<std::int64_t> mtime_ns;
    };

    explicit RecentlyRemovedFiles(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Expires old entries, drops the oldest beyond the bound, then records `path`.
    void record(const std::string& path, const Entry& entry);
    // Expires old entries, then tells whether `path` was removed with this size and time.
    bool matches(const std::string& path, std::uint64_t size, std::int64_t mtime, std::optional<std::int64_t> mtime_ns);

private:
    struct Stored {
        Entry entry;
        std::chrono::steady_clock::time_point at;
    };
    void expire_locked();

    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Stored> map_;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> queue_;
};

// The process-wide registry; null until the first removal is recorded.
RecentlyRemovedFiles* recently_removed_files();
// Creates it on first use and records the file (the duplicate actions call this).
void record_recently_removed_file(const std::string& path, const RecentlyRemovedFiles::Entry& entry);

}  // namespace kestil::indexer
