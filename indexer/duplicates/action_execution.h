// Making the library forget the files a removal chose: in trash mode their files are already in
// the Trash (or were gone before) and only the rows go; in exclude mode each file is first marked
// "library_excluded" in its folder's sidecar, so later scans leave it out, and then its row goes.
// A failure puts every mark written by the call back as it was.
//
// Exclude mode succeeds only when every folder concerned got its marks: a folder that is missing,
// is not a folder, or whose sidecar cannot be read or written fails the whole call, since a row
// removed without its mark would come back at the next scan while the user was told it was
// excluded.
//
// Locks, in order: the edit operation lock for the whole call; the library writer lock inside the
// opens; the sidecar lock inside each sidecar read and write; the recently-removed registry's
// mutex; the library writer lock inside the row removal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "indexer/duplicates/action_outcome.h"
#include "library/db.h"

namespace kestil::duplicates {

inline constexpr const char* kInvalidRemovalIdsText = "除外IDが不正です";
inline constexpr const char* kEditLockUnavailableText = "編集ロックを取得できません";
inline constexpr const char* kUnmanagedItemText = "管理対象外の項目です";
inline constexpr const char* kRestoreAlsoFailedText = "; 除外旗の復元にも失敗: ";

// Returns the ids that the row removal promoted to originals (copies of a removed row), in the
// order found. An empty list returns at once, taking no lock. Repeated or non-positive ids:
// InvalidSelection before anything is opened. A missing row, a row of an unmanaged folder, a bad
// file name: nothing changes. Sidecar failures: Sidecar; database failures: Database.
DuplicateResult<std::vector<std::int64_t>> execute_duplicate_action(const DataPaths& paths,
                                                                    const std::vector<std::int64_t>& ids,
                                                                    DuplicateActionKind mode);

}  // namespace kestil::duplicates
