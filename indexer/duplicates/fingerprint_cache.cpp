// The fingerprint cache and the fingerprint read through it.
#include "indexer/duplicates/fingerprint_cache.h"

namespace kestil::duplicates {

// Keeps file hashes in a map paired with a list of the same keys in order of use, and reads a
// file's content only when no hash is held for its identity. Each map entry holds an iterator to
// its own list node, so map and list change together under one mutex. An identity without a file
// id or mtime misses in find and is ignored by store, so such a file is fingerprinted anew each
// time.
bool cacheable_identity(const FileIdentity& identity) { return identity.file_id && identity.mtime_ns; }

// A capacity of 0 becomes 1, because store evicts before it inserts and would otherwise take the
// back of an empty list.
MemoryFingerprintCache::MemoryFingerprintCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::size_t MemoryFingerprintCache::KeyHash::operator()(const Key& k) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(k.device);
    mix(k.inode);
    mix(k.size);
    mix(static_cast<std::uint64_t>(k.mtime_ns));
    mix(static_cast<std::uint64_t>(k.mtime_ns >> 64));
    // An absent change time hashes like 0; key equality still tells the two apart.
    mix(static_cast<std::uint64_t>(k.change_ns.value_or(0)));
    return static_cast<std::size_t>(h);
}

// Dereferences both optionals, so callers check cacheable_identity first.
MemoryFingerprintCache::Key MemoryFingerprintCache::key_of(const FileIdentity& identity) {
    return Key{identity.file_id->volume, identity.file_id->index, identity.size, *identity.mtime_ns,
               identity.change_ns};
}

std::optional<std::uint64_t> MemoryFingerprintCache::find(const FileIdentity& identity) {
    if (!cacheable_identity(identity)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key_of(identity));
    if (it == entries_.end()) return std::nullopt;
    // Splicing relinks the node without copying it, so the iterator in the entry stays valid.
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second.hash;
}

void MemoryFingerprintCache::store(const FileIdentity& identity, std::uint64_t hash) {
    if (!cacheable_identity(identity)) return;
    const Key key = key_of(identity);
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.hash = hash;
        ages_.splice(ages_.begin(), ages_, it->second.age);
        return;
    }
    if (entries_.size() >= capacity_) {
        // The map entry goes first, as ages_.back() refers into the node that pop_back destroys.
        entries_.erase(ages_.back());
        ages_.pop_back();
    }
    ages_.push_front(key);
    entries_.emplace(key, Entry{hash, ages_.begin()});
}

std::size_t MemoryFingerprintCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

ReadResult<DuplicateFingerprint> cached_fingerprint(const std::string& path, FingerprintCache& cache, bool* hit,
                                                    const ContentReadSeams* seams) {
    if (hit) *hit = false;
    auto identity = read_file_identity(path);
    if (!identity) return err(std::move(identity).error());
    if (auto hash = cache.find(*identity)) {
        if (hit) *hit = true;
        return DuplicateFingerprint{*hash, std::move(identity).value()};
    }
    auto fingerprint = duplicate_fingerprint(path, seams);
    if (!fingerprint) return err(std::move(fingerprint).error());
    // Stored under the identity read along with the content, not the one looked up, so a file
    // changed in between is filed under its newer state.
    cache.store(fingerprint->identity, fingerprint->hash);
    return fingerprint;
}

}  // namespace kestil::duplicates
