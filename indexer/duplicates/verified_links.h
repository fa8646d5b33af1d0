// The links the scan-time pass has proved byte for byte in this run of the program, each with the
// identities of the copy and of its original as compared (device, inode, size, modification and
// status-change times, as the fingerprint cache keys them). While both files still have those
// identities they are the files that were compared, and a later scan need not compare them again;
// any write, replacement or move over either gives it a new identity, and the link is compared anew.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "indexer/files/file_identity.h"

namespace kestil::duplicates {

using indexer::FileIdentity;

class VerifiedLinks {
public:
    static constexpr std::size_t kCapacity = 200000;

    // Remembered only for identities with a file id and an mtime; past the capacity the memory
    // starts over (those links are compared once more).
    void remember(const FileIdentity& copy, const FileIdentity& original);
    bool proved(const FileIdentity& copy, const FileIdentity& original) const;

private:
    struct Key {
        FileIdentity copy, original;
        bool operator==(const Key& o) const;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    mutable std::mutex mutex_;
    std::unordered_set<Key, KeyHash> links_;
};

// The process's memory, shared by every scan.
VerifiedLinks& process_verified_links();

}  // namespace kestil::duplicates
