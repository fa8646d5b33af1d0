// The proof, before a duplicate action moves or excludes anything, that what the user was shown
// still holds. Two layers: the whole request against the groups shown and the library and disk as
// they are now (no file content read), then each target right before it is handled, down to a
// full byte comparison with its keeper. Nothing here writes or locks anything.
//
// A row whose folder is no longer managed does not match any reload: a selected item or keeper
// there fails as a missing library item, the same as a deleted row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "indexer/duplicates/review_state.h"
#include "library/db.h"

namespace kestil::duplicates {

inline constexpr const char* kKeepersMismatchText = "保持対象の指定が検出結果と一致しません";
inline constexpr const char* kSelectionRepeatsText = "選択項目が重複しているか、保持対象を含みます";
inline constexpr const char* kMalformedGroupText = "重複groupの形式が不正です";
inline constexpr const char* kIdInTwoGroupsText = "複数groupに同じIDがあります";
inline constexpr const char* kNotInGroupsText = "選択項目が表示中のgroupにありません";
inline constexpr const char* kKeeperTargetMismatchText = "保持対象と実行対象が一致しません";
inline constexpr const char* kMissingKeeperText = "保持項目がありません";
inline constexpr const char* kMovedOrResizedText = "検出時から所在またはサイズが変わりました";
inline constexpr const char* kGenerationChangedText = "検出時からファイル世代が変わりました";
inline constexpr const char* kContentMismatchText = "保持項目と現在の全byteが一致しません";

// Where each id of the groups shown lies: (group index, item index).
using ItemIndex = std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>>;

// The shape of a request: keepers equal the groups' keep ids as a set, the selected ids are
// distinct, not keepers and all in a group, every group is well formed and no id is in two
// groups. Fails with InvalidSelection.
DuplicateResult<ItemIndex> check_duplicate_selection_shape(const std::vector<DuplicateGroup>& groups,
                                                           const std::vector<std::int64_t>& selected,
                                                           const std::vector<std::int64_t>& keepers);

// The shape, then every selected item and the keeper of its group reloaded and compared with
// what was shown (check_not_stale). Reads rows and file identities, no content.
DuplicateResult<void> validate_duplicate_selection(const DataPaths& paths, const std::vector<DuplicateGroup>& groups,
                                                   const std::vector<std::int64_t>& selected,
                                                   const std::vector<std::int64_t>& keepers);

struct ValidatedDuplicateTarget {
    std::string target_path;  // final paths, every link resolved
    std::string keeper_path;
    // The identities both files had while they were proved byte-identical.
    FileIdentity target_identity;
    FileIdentity keeper_identity;
};

// One target and its keeper, right before the target is handled: both rows reloaded and not
// stale, both files fingerprinted again with their detection identities, two distinct files, and
// equal byte for byte. No database connection is open while content is read.
DuplicateResult<ValidatedDuplicateTarget> validate_duplicate_action(const DataPaths& paths,
                                                                    const DuplicateGroup& group,
                                                                    std::int64_t target_id, std::int64_t keeper_id);

// The item of media `id` as it is now: its row (only while its folder is managed) and the file's
// current identity and size. None when no such row exists; StaleItem when its file cannot be
// opened (a link or anything but a regular file counts as that).
DuplicateResult<std::optional<DuplicateItem>> load_duplicate_rows(db::Connection& conn, std::int64_t id);

// Same id, name, kind, size and resolved path, and then the same identity.
DuplicateResult<void> check_not_stale(const DuplicateItem& displayed, const DuplicateItem& reloaded);

// StaleItem "保持項目がありません (id=<keeper>)".
DuplicateError missing_keeper_error(std::int64_t keeper_id);

}  // namespace kestil::duplicates
