// The statement texts of the scan, the roots and the thumbnail code on table folder.
#pragma once

namespace kestil::store::folders::sql {

// Holds the SQL on table folder as constants whose numbered parameters the caller binds by
// position. Folder rows are found by path or id, inserted or marked as managed, and dropped once
// no media row points to them. The sort keys are derived from the media rows, so the refresh texts
// have to run after those rows have changed.
inline constexpr const char* kAllFolderIdsAndPaths = "SELECT id, path FROM folder";
// The emptiness test and the delete are one statement, so no media row can be added between them.
inline constexpr const char* kDeleteEmptyFolder =
    "DELETE FROM folder WHERE id = ?1\n"
    "             AND NOT EXISTS (SELECT 1 FROM media WHERE folder_id = ?1)";
inline constexpr const char* kFolderIdAndManagedByPath = "SELECT id, managed FROM folder WHERE path = ?1";
inline constexpr const char* kFolderIdByPath = "SELECT id FROM folder WHERE path = ?1";
inline constexpr const char* kFolderManagedById = "SELECT managed FROM folder WHERE id = ?1";
inline constexpr const char* kFolderPathById = "SELECT path FROM folder WHERE id = ?1";
// ?2 is compared as plain text, so % and _ in a path are no wildcards as they would be with LIKE.
// With ?1 = /a/b and ?2 = /a/b/ this finds /a/b and /a/b/c but not /a/bc, so the prefix needs its
// closing separator.
inline constexpr const char* kFoldersAtOrBelowPath = "SELECT id, path FROM folder WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2";
inline constexpr const char* kInsertManagedFolder = "INSERT INTO folder (path, name, sort_key, managed) VALUES (?1, ?2, '', 1)";
inline constexpr const char* kMarkFolderManaged = "UPDATE folder SET managed = 1 WHERE id = ?1";
// The key falls as the earliest taken_at rises, so ascending text order puts later folders first.
// An earliest taken_at of 1000 gives 8999999999999000, padded to 00008999999999999000; the fixed
// width makes text order match number order. Without media the 0 gives 00009000000000000000.
inline constexpr const char* kRefreshSortKeyOfFolder =
    "UPDATE folder SET sort_key=printf('%020d', 9000000000000000 -\n"
    "         IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id=?1),0)) WHERE id=?1";
// IS NOT also counts a NULL sort_key as different, where != would skip that row. The DELETE drops
// managed folders too if they have no media.
inline constexpr const char* kRefreshSortKeysOfFolders =
    "UPDATE folder SET sort_key = printf('%020d', 9000000000000000 -\n"
    "           IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0))\n"
    "    WHERE sort_key IS NOT printf('%020d', 9000000000000000 -\n"
    "           IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0));\n"
    "DELETE FROM folder WHERE NOT EXISTS (SELECT 1 FROM media WHERE folder_id = folder.id);";
inline constexpr const char* kSetFolderManaged = "UPDATE folder SET managed = ?2 WHERE id = ?1";
inline constexpr const char* kSetSidecarTime = "UPDATE folder SET sidecar_mtime = ?2 WHERE id = ?1";
inline constexpr const char* kSidecarTimeOfFolder = "SELECT sidecar_mtime FROM folder WHERE id = ?1";

}  // namespace kestil::store::folders::sql
