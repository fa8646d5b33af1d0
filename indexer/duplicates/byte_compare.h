// The full byte comparison that proves two files duplicates: both are streamed through two
// fixed 1 MiB buffers, the comparison stops at the first differing block, and a file that
// changes while it is compared yields an error instead of an answer.
#pragma once

#include <cstdint>
#include <string>

#include "common/cancel_flag.h"
#include "indexer/duplicates/file_reads.h"

namespace kestil::duplicates {

inline constexpr std::uint64_t kComparisonBlock = 1048576;

inline constexpr const char* kChangedBeforeCompareText = "file changed before duplicate byte verification";
inline constexpr const char* kChangedWhileCompareText = "file changed while verifying duplicate bytes";
inline constexpr const char* kCompareCancelledText = "duplicate comparison cancelled";

// True when the two files are byte-identical, false when they differ. The identities are those
// the caller recorded (normally from the fingerprints); each open file must still have its
// identity, and after the last block both open files and fresh opens of both paths must too.
//
// False without opening anything when the sizes differ, and when both identities name the same
// physical file: two names of one file (hard links, two routes to one folder) are one file, never
// a duplicate pair, and treating them as one would let removing the "copy" remove the original.
//
// `cancel` (may be null) is read before every block; a raised flag ends the comparison with the
// `interrupted` kind. Reads take the background read permits of both disks block by block, so
// other readers of those disks get their turns in between.
ReadResult<bool> verify_duplicate_bytes(const std::string& path_a, const FileIdentity& identity_a,
                                        const std::string& path_b, const FileIdentity& identity_b,
                                        const CancelFlag* cancel, const ContentReadSeams* seams = nullptr);

}  // namespace kestil::duplicates
