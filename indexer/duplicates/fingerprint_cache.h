// Fingerprints of files that have not changed since they were last fingerprinted, so a scan
// does not read every size-shared file again. An entry is keyed by the file's whole identity
// (st_dev, st_ino, size, mtime and status-change time in ns): any write, replacement or move
// over the file gives it a new key, and the old entry is never consulted again. The change time
// is what tells a new file on a reused inode, or one rewritten with its size and mtime put back,
// from the one fingerprinted: size and mtime alone served such a file the old file's hash.
//
// A cached hash only decides which files are compared byte for byte: verify_duplicate_bytes
// decides whether two files are duplicates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "indexer/duplicates/fingerprint.h"

namespace kestil::duplicates {

// What the scan-time linking consults; the library store can back it with a table later.
class FingerprintCache {
public:
    virtual ~FingerprintCache() = default;
    // The hash stored for exactly this identity, if any.
    virtual std::optional<std::uint64_t> find(const FileIdentity& identity) = 0;
    virtual void store(const FileIdentity& identity, std::uint64_t hash) = 0;
};

// Whether an identity can key the cache: it needs both the file id and the mtime.
bool cacheable_identity(const FileIdentity& identity);

// An in-memory cache holding at most `capacity` entries; the least recently used goes first.
// Safe to share between threads.
class MemoryFingerprintCache final : public FingerprintCache {
public:
    static constexpr std::size_t kDefaultCapacity = 200000;

    explicit MemoryFingerprintCache(std::size_t capacity = kDefaultCapacity);

    std::optional<std::uint64_t> find(const FileIdentity& identity) override;
    void store(const FileIdentity& identity, std::uint64_t hash) override;
    std::size_t size() const;

private:
    struct Key {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        __int128 mtime_ns = 0;
        std::optional<__int128> change_ns;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Entry {
        std::uint64_t hash = 0;
        std::list<Key>::iterator age;
    };
    static Key key_of(const FileIdentity& identity);

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::list<Key> ages_;  // most recently used first
    std::unordered_map<Key, Entry, KeyHash> entries_;
};

// duplicate_fingerprint through `cache`: the path is opened and its identity read; when the cache
// holds that identity, its hash is returned without reading any content; otherwise the file is
// fingerprinted and the result stored. `hit` (may be null) tells which happened.
ReadResult<DuplicateFingerprint> cached_fingerprint(const std::string& path, FingerprintCache& cache,
                                                    bool* hit = nullptr, const ContentReadSeams* seams = nullptr);

}  // namespace kestil::duplicates
