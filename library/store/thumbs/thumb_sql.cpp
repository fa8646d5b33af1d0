// The statement texts of the thumbnail runs that depend on a list length or a folder.
#include "library/store/thumbs/thumb_sql.h"

#include "library/in_list.h"

namespace kestil::store::thumbs::sql {

namespace {

// Stops before WHERE so that each function below can put in its own folder condition.
// read_candidates reads these columns by index, so their order must not change.
constexpr const char* kAllCandidatesHead =
    "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms, m.size, m.mtime_ns\n"
    "             FROM media m JOIN folder f ON f.id = m.folder_id\n";
// The parentheses keep the OR terms together; without them a starred media of an unmanaged folder
// would pass, as AND binds tighter. A duplicate with no star, rotation, edit, tag or history is
// left out, and a single tag brings it in. The final m.id settles ties in taken_at.
constexpr const char* kAllCandidatesTail =
    "                (m.duplicate_of IS NULL OR m.star != 0 OR m.rotate != 0 OR m.edit IS NOT NULL\n"
    "                 OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id)\n"
    "                 OR EXISTS (SELECT 1 FROM edit_history h WHERE h.media_id = m.id))\n"
    "             ORDER BY f.sort_key, f.id, m.taken_at, m.id";

}  // namespace

std::string candidates_sql() {
    return std::string(kAllCandidatesHead) + "             WHERE f.managed = 1 AND\n" + kAllCandidatesTail;
}

std::string candidates_of_folder_sql() {
    return std::string(kAllCandidatesHead) + "             WHERE f.managed = 1 AND f.id = ?1 AND\n" + kAllCandidatesTail;
}

// Repeats the column list of kAllCandidatesHead because the same reader consumes both; change them
// together.
std::string candidates_by_ids_sql(std::size_t n) {
    return "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms, m.size, m.mtime_ns\n"
           "                 FROM media m JOIN folder f ON f.id=m.folder_id\n"
           "                 WHERE f.managed=1 AND m.duplicate_of IS NULL AND m.id IN (" +
           db::placeholders(n) + ")";
}

std::string thumb_revisions_by_ids_sql(std::size_t n) {
    return "SELECT media_id,rev FROM thumb WHERE media_id IN (" + db::placeholders(n) + ")";
}

// Only an integer is formatted into the text, so it needs no quoting. Each revision gives a
// different text, whereas thumb_revisions_by_ids_sql returns the revisions for the caller to
// compare.
std::string thumbs_from_revision_by_ids_sql(std::size_t n, std::int64_t min_rev) {
    return "SELECT media_id FROM thumb WHERE rev >= " + std::to_string(min_rev) + " AND media_id IN (" +
           db::placeholders(n) + ")";
}

std::string sprites_by_ids_sql(std::size_t n) {
    return "SELECT media_id FROM sprite WHERE media_id IN (" + db::placeholders(n) + ")";
}

}  // namespace kestil::store::thumbs::sql
