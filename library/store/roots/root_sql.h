// The statement texts of table root.
#pragma once

namespace kestil::store::roots::sql {

// SQL texts that replace and list the library roots, keep a volume per root, and ask whether a
// folder tree holds media.
inline constexpr const char* kDeleteAllRoots = "DELETE FROM root";
inline constexpr const char* kInsertRoot = "INSERT INTO root(path, policy, device, mount_point) VALUES (?1, ?2, ?3, ?4)";
inline constexpr const char* kRootsInOrder = "SELECT path, policy FROM root ORDER BY id";
inline constexpr const char* kRecordedVolumes =
    "SELECT path, device, mount_point FROM root WHERE device IS NOT NULL AND mount_point IS NOT NULL";
inline constexpr const char* kRecordedVolumeOfRoot =
    "SELECT device, mount_point FROM root WHERE path = ?1 AND device IS NOT NULL AND mount_point IS NOT NULL";
// IS NOT compares NULL like a value, so a missing volume gets filled in and an unchanged one
// writes no row.
inline constexpr const char* kRecordVolumeOfRoot =
    "UPDATE root SET device = ?2, mount_point = ?3 WHERE path = ?1 AND (device IS NOT ?2 OR mount_point IS NOT ?3)";
// With ?2 = /a/ the folder /a/b matches and /ab does not; substr gives % and _ no wildcard
// meaning.
inline constexpr const char* kMediaAtOrBelow =
    "SELECT EXISTS (SELECT 1 FROM media WHERE folder_id IN\n"
    "    (SELECT id FROM folder WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2))";

}  // namespace kestil::store::roots::sql
