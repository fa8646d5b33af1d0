// The statement texts of the scan and the user-data writers on tables media and tag.
#pragma once

namespace kestil::store::media::sql {

// Holds the SQL on tables media and tag as constants, with parameters bound by number. A media row
// is addressed by its id or by folder_id and filename, and the ByName texts change nothing when no
// such row exists. Duplicates point to another media row through duplicate_of, so those links have
// to be moved or cleared when that row goes away. Star and rating are written together so that
// they agree.
inline constexpr const char* kAddTag = "INSERT OR IGNORE INTO tag (media_id, name) VALUES (?1, ?2)";
// The SELECT supplies the media id, so an unknown file name inserts no row and raises no error.
inline constexpr const char* kAddTagByName =
    "INSERT OR IGNORE INTO tag (media_id, name)\n"
    "             SELECT id, ?3 FROM media WHERE folder_id = ?1 AND filename = ?2";
inline constexpr const char* kClearDuplicateLink = "UPDATE media SET duplicate_of = NULL WHERE id = ?1";
inline constexpr const char* kCountMediaAboveId = "SELECT COUNT(*) FROM media WHERE id > ?1";
inline constexpr const char* kDeleteMedia = "DELETE FROM media WHERE id = ?1";
// The tags are found through the media rows, so this has to run while those rows still exist.
inline constexpr const char* kDeleteTagsOfFolder = "DELETE FROM tag WHERE media_id IN (SELECT id FROM media WHERE folder_id = ?1)";
// The first row is the preferred one: a managed folder comes before an unmanaged one, then the
// lowest id. Managed 6 and 8 with unmanaged 4 come out as 6, 8, 4.
inline constexpr const char* kDuplicatesOfMediaManagedFirst =
    "SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "             WHERE m.duplicate_of = ?1 ORDER BY f.managed DESC, m.id";
inline constexpr const char* kExistingRowsOfFolder = "SELECT filename, id, size, mtime, mtime_ns, duplicate_of FROM media WHERE folder_id = ?1";
inline constexpr const char* kFileNamesOfFolder = "SELECT filename FROM media WHERE folder_id=?1";
inline constexpr const char* kFolderOfMedia = "SELECT folder_id FROM media WHERE id = ?1";
inline constexpr const char* kFolderPathAndNameOfMedia = "SELECT f.path,m.filename FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1";
// Without a stored mtime_ns the whole seconds are scaled up, so an mtime of 5 gives 5000000000.
// The plain mtime follows as the last column.
inline constexpr const char* kIdentityByName =
    "SELECT m.id,m.size,COALESCE(m.mtime_ns,m.mtime*1000000000),m.mtime FROM media m WHERE m.folder_id=?1 AND "
    "m.filename=?2";
inline constexpr const char* kLibraryIsEmpty = "SELECT NOT EXISTS (SELECT 1 FROM media)";
inline constexpr const char* kManagedFolderAndNameOfMedia =
    "SELECT m.folder_id, f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id\n"
    "WHERE m.id = ?1 AND f.managed = 1";
// The files of managed media (id, folder path, file name): of every managed folder, or of
// managed folder ?1.
inline constexpr const char* kManagedMediaFiles =
    "SELECT m.id, f.path, m.filename\n"
    "FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "WHERE f.managed=1";
inline constexpr const char* kManagedMediaFilesOfFolder =
    "SELECT m.id, f.path, m.filename\n"
    "FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "WHERE f.id = ?1 AND f.managed = 1";
inline constexpr const char* kManagedRotationOfMedia =
    "SELECT f.path, m.filename, m.rotate FROM media m JOIN folder f ON f.id = m.folder_id\n"
    "WHERE m.id = ?1 AND f.managed = 1";
// On an empty table this still gives one row, holding NULL, so the reader has to allow for NULL
// and not for a missing row.
inline constexpr const char* kMaxMediaId = "SELECT MAX(id) FROM media";
inline constexpr const char* kMediaExists = "SELECT 1 FROM media WHERE id = ?1";
inline constexpr const char* kMediaIdByName = "SELECT id FROM media WHERE folder_id = ?1 AND filename = ?2";
inline constexpr const char* kMediaIdsOfFolder = "SELECT id FROM media WHERE folder_id = ?1";
inline constexpr const char* kRemoveTag = "DELETE FROM tag WHERE media_id = ?1 AND name = ?2";
// ?1 is the new target and ?2 the old one. If row ?1 is itself linked to ?2, its link has to be
// cleared first, or this would point it at itself.
inline constexpr const char* kRepointDuplicates = "UPDATE media SET duplicate_of = ?1 WHERE duplicate_of = ?2";
// The second half of the WHERE clause leaves rows without user data unwritten. Tags lie in their
// own table and are not touched.
inline constexpr const char* kResetUserDataOfFolder =
    "UPDATE media SET star = 0, rating = 0, rotate = 0, edit = NULL\n"
    "             WHERE folder_id = ?1 AND (star != 0 OR rating != 0 OR rotate != 0 OR edit IS NOT NULL)";
// ?3 and ?4 are the upright thumbnail's width and height. A stored 1920x1080 with a 270x480
// thumbnail becomes 1080x1920, and a stored 0x0 becomes 270x480. A square thumbnail shows no
// orientation, so a known size then stays. Both CASE expressions read the row's old values, which
// is what makes the swap work.
inline constexpr const char* kSetColorAndUprightSize =
    "UPDATE media SET color = ?2,\n"
    "    -- Where the upright thumbnail and the stored size disagree in portrait versus landscape\n"
    "    -- (rotated videos, HEIF rotation properties) the size is swapped; an unknown size is taken from it.\n"
    "    width = CASE WHEN width = 0 OR height = 0 THEN ?3\n"
    "    WHEN ?3 != ?4 AND (width > height) != (?3 > ?4) THEN height ELSE width END,\n"
    "    height = CASE WHEN width = 0 OR height = 0 THEN ?4\n"
    "    WHEN ?3 != ?4 AND (width > height) != (?3 > ?4) THEN width ELSE height END\n"
    "    WHERE id = ?1";
inline constexpr const char* kSetEditByName = "UPDATE media SET edit = ?3 WHERE folder_id = ?1 AND filename = ?2";
inline constexpr const char* kSetRating = "UPDATE media SET star = (?2 > 0), rating = ?2 WHERE id = ?1";
inline constexpr const char* kSetRatingByName = "UPDATE media SET star = (?3 > 0), rating = ?3 WHERE folder_id = ?1 AND filename = ?2";
inline constexpr const char* kSetRotation = "UPDATE media SET rotate = ?2 WHERE id = ?1";
inline constexpr const char* kSetRotationByName = "UPDATE media SET rotate = ?3 WHERE folder_id = ?1 AND filename = ?2";
// Starring lifts a rating of 0 to 1 and keeps a 4 as 4; removing the star sets the rating to 0.
// This matches kSetRating, where a rating above 0 means a star.
inline constexpr const char* kSetStar = "UPDATE media SET star = ?2, rating = CASE WHEN ?2 THEN MAX(rating, 1) ELSE 0 END WHERE id = ?1";
inline constexpr const char* kSizeOfMedia = "SELECT width, height FROM media WHERE id = ?1";
// Run this before the named row is deleted: without it the subquery gives NULL, which equals
// nothing, and no link is cleared. Clearing mtime_ns makes kIdentityByName fall back to whole
// seconds.
inline constexpr const char* kUnlinkDuplicatesOfName =
    "UPDATE media SET duplicate_of=NULL, mtime_ns=NULL WHERE duplicate_of =\n"
    "(SELECT id FROM media WHERE folder_id = ?1 AND filename = ?2)";

}  // namespace kestil::store::media::sql
