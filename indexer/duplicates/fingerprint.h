// The duplicate fingerprint: a 64-bit hash over a file's size and its head and tail, so that
// files of one size can be told apart cheaply before a full byte comparison decides. At most
// 128 KiB of content is read whatever the file's size.
#pragma once

#include <cstdint>
#include <string>

#include "indexer/duplicates/file_reads.h"

namespace kestil::duplicates {

// Files of at most this size are hashed whole; larger ones by their head and tail.
inline constexpr std::uint64_t kWholeFileLimit = 131072;
inline constexpr std::uint64_t kHeadTailLength = 65536;

inline constexpr const char* kFingerprintChangedText = "file changed while reading duplicate fingerprint";

struct DuplicateFingerprint {
    std::uint64_t hash = 0;
    FileIdentity identity;  // read from the open file before any content was read
};

// SipHash-1-3 (zero key) over: the size (8 bytes little-endian), the head length (8 bytes LE),
// the head, and for files above kWholeFileLimit the tail length (8 bytes LE) and the tail.
// Holds the background read permit of the file's disk for the whole read. Fails with
// kFingerprintChangedText when the identity through the open file after the read, or through a
// fresh open of the path, differs from the one before; a short head or tail is `unexpected_end`.
ReadResult<DuplicateFingerprint> duplicate_fingerprint(const std::string& path,
                                                       const ContentReadSeams* seams = nullptr);

}  // namespace kestil::duplicates
