// The proved links of this run.
#include "indexer/duplicates/verified_links.h"

#include "indexer/duplicates/fingerprint_cache.h"

namespace kestil::duplicates {

namespace {

// Equal identities with equal status-change times: the same file, never written since.
bool same_file_state(const FileIdentity& a, const FileIdentity& b) { return a == b && a.change_ns == b.change_ns; }

// Because the two values are joined by XOR before the multiplication, swapping them gives the same
// result.
std::size_t mix(std::size_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// An absent file id or time counts as 0 here, so it hashes like a real 0; a collision costs only
// time, since the key's equality decides.
std::size_t hash_of(const FileIdentity& id) {
    std::size_t h = 0xcbf29ce484222325ull;
    h = mix(h, id.file_id ? id.file_id->volume : 0);
    h = mix(h, id.file_id ? id.file_id->index : 0);
    h = mix(h, id.size);
    h = mix(h, static_cast<std::uint64_t>(id.mtime_ns.value_or(0)));
    return mix(h, static_cast<std::uint64_t>(id.change_ns.value_or(0)));
}

}  // namespace

bool VerifiedLinks::Key::operator==(const Key& o) const {
    return same_file_state(copy, o.copy) && same_file_state(original, o.original);
}

std::size_t VerifiedLinks::KeyHash::operator()(const Key& k) const noexcept {
    // A pair and its swap land on the same hash, and the equality above still keeps the roles of
    // copy and original apart.
    return mix(hash_of(k.copy), hash_of(k.original));
}

void VerifiedLinks::remember(const FileIdentity& copy, const FileIdentity& original) {
    if (!cacheable_identity(copy) || !cacheable_identity(original)) return;
    std::lock_guard lock(mutex_);
    // Tested before the insert, so the set never exceeds 200000 keys; once it is full, remembering
    // even a known pair empties it first.
    if (links_.size() >= kCapacity) links_.clear();
    links_.insert(Key{copy, original});
}

bool VerifiedLinks::proved(const FileIdentity& copy, const FileIdentity& original) const {
    if (!cacheable_identity(copy) || !cacheable_identity(original)) return false;
    std::lock_guard lock(mutex_);
    return links_.count(Key{copy, original}) > 0;
}

VerifiedLinks& process_verified_links() {
    static VerifiedLinks links;
    return links;
}

}  // namespace kestil::duplicates
