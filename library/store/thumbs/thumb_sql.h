// The statement texts of the thumbnail cache (thumbs.db: thumb, sprite, thumb_failure, edited).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestil::store::thumbs::sql {

inline constexpr const char* kAddToClearList = "INSERT OR IGNORE INTO clear_cache_media(media_id) VALUES (?1)";
inline constexpr const char* kAllFailures = "SELECT media_id,size,mtime_ns,decoder_rev,error_class FROM thumb_failure";
inline constexpr const char* kAllSprites = "SELECT media_id FROM sprite";
inline constexpr const char* kCreateClearList = "CREATE TEMP TABLE clear_cache_media (media_id INTEGER PRIMARY KEY);";
inline constexpr const char* kDeleteAllThumbnails = "DELETE FROM thumb; DELETE FROM sprite; DELETE FROM thumb_failure;";
inline constexpr const char* kDeleteEditedOfMedia = "DELETE FROM edited WHERE media_id = ?1";
inline constexpr const char* kDeleteFailureOfMedia = "DELETE FROM thumb_failure WHERE media_id = ?1";
inline constexpr const char* kDeleteFailuresOfClearList = "DELETE FROM thumb_failure WHERE media_id IN (SELECT media_id FROM clear_cache_media)";
inline constexpr const char* kDeleteSpriteOfMedia = "DELETE FROM sprite WHERE media_id = ?1";
inline constexpr const char* kDeleteSpritesOfClearList = "DELETE FROM sprite WHERE media_id IN (SELECT media_id FROM clear_cache_media)";
inline constexpr const char* kDeleteThumbOfMedia = "DELETE FROM thumb WHERE media_id = ?1";
inline constexpr const char* kDeleteThumbsOfClearList = "DELETE FROM thumb WHERE media_id IN (SELECT media_id FROM clear_cache_media)";
inline constexpr const char* kMaxSpriteMediaId = "SELECT MAX(media_id) FROM sprite";
inline constexpr const char* kMaxThumbMediaId = "SELECT MAX(media_id) FROM thumb";
inline constexpr const char* kPutFailure =
    "INSERT OR REPLACE INTO thumb_failure\n"
    "(media_id,size,mtime_ns,decoder_rev,error_class) VALUES (?1,?2,?3,?4,?5)";
inline constexpr const char* kPutSprite = "INSERT OR REPLACE INTO sprite (media_id, data, sample_duration_ms) VALUES (?1, ?2, ?3)";
inline constexpr const char* kPutThumb = "INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, ?2, ?3)";
inline constexpr const char* kSpriteDurationOfMedia = "SELECT sample_duration_ms FROM sprite WHERE media_id = ?1";
inline constexpr const char* kThumbDataOfMedia = "SELECT data FROM thumb WHERE media_id = ?1";
inline constexpr const char* kThumbsFromRevision = "SELECT media_id FROM thumb WHERE rev >= ?1";

// The candidates of a thumbnail run in library.db (id, folder path, file name, kind, duration,
// size, mtime_ns), in grid order: of every managed folder, or of managed folder ?1. Duplicates
// count only while they carry user work.
std::string candidates_sql();
std::string candidates_of_folder_sql();
// The candidates among `n` bound ids: managed and no duplicates.
std::string candidates_by_ids_sql(std::size_t n);
// (media_id, rev) of the `thumb` rows among `n` bound ids.
std::string thumb_revisions_by_ids_sql(std::size_t n);
// The ids among `n` bound ids with a `thumb` row of revision `min_rev` or later.
std::string thumbs_from_revision_by_ids_sql(std::size_t n, std::int64_t min_rev);
// The ids among `n` bound ids with a `sprite` row.
std::string sprites_by_ids_sql(std::size_t n);

}  // namespace kestil::store::thumbs::sql
