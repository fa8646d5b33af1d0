// Statement texts of the duplicate code, composed once so the annotation rule is written in one place.
#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates::sql {

// A condition, not a statement: the enclosing query must call the media table `m`. The outer
// parentheses let it stand as a column of 0 or 1 or beside an AND.
const std::string& annotated_media() {
    static const std::string s =
        "(m.star!=0 OR m.rating!=0 OR m.rotate!=0 OR m.edit IS NOT NULL\n"
        "                OR EXISTS(SELECT 1 FROM tag t WHERE t.media_id=m.id)\n"
        "                OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id=m.id)\n"
        "                OR EXISTS(SELECT 1 FROM face x WHERE x.media_id=m.id))";
    return s;
}

namespace {

// Ends right after the join, so that each user can append its own WHERE.
const std::string& review_columns() {
    static const std::string s = "SELECT m.id,m.filename,f.path,m.kind,m.size,\n               " + annotated_media() +
                                 "\n             FROM media m JOIN folder f ON f.id=m.folder_id";
    return s;
}

}  // namespace

const std::string& review_rows() {
    static const std::string s = review_columns() + "\n             WHERE f.managed=1 ORDER BY m.id";
    return s;
}

// Size and time come from the caller and are not compared with the media row. The result is one
// row holding 0 or 1, and accepted tags of a scan of another file state give 0.
const std::string& accepted_auto_tags() {
    static const std::string s =
        "SELECT EXISTS(\n"
        "           SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id\n"
        "           WHERE a.media_id=?1 AND a.status='accepted' AND s.state='complete'\n"
        "             AND s.size=?2 AND s.mtime_ns=?3\n"
        "         )";
    return s;
}

// Shares its column list with review_rows, so rows of both have the same layout.
const std::string& review_row_by_id() {
    static const std::string s = review_columns() + " WHERE m.id=?1 AND f.managed=1";
    return s;
}

// Returns f.managed instead of filtering on it, so media of unmanaged folders yield a row too.
// Here mtime_ns is passed on as stored and can be NULL.
const std::string& action_row() {
    static const std::string s =
        "SELECT m.id,m.filename,f.path,f.managed,m.size,m.mtime,m.mtime_ns\n"
        "                 FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1";
    return s;
}

// removal_location reads the folder path first and the filename second.
const std::string& removal_path() {
    static const std::string s =
        "SELECT f.path, m.filename\n"
        "             FROM media m JOIN folder f ON f.id = m.folder_id\n"
        "             WHERE m.id = ?1 AND f.managed = 1 AND m.kind IN (0, 1)";
    return s;
}

// Comparing with substr keeps % and _ in the prefix literal, which LIKE would treat as wildcards.
// The match knows no path boundaries: "/a" also finds "/ab" unless the prefix ends in a separator.
const std::string& folders_with_prefix() {
    static const std::string s = "SELECT path FROM folder WHERE substr(path, 1, length(?1)) = ?1";
    return s;
}

const std::string& filenames_in_folder() {
    static const std::string s =
        "SELECT m.filename FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=?1";
    return s;
}

// A NULL duplicate_of is what marks a row as an original, here and in original_link_target.
const std::string& link_originals() {
    static const std::string s =
        "SELECT f.path, m.filename, m.size FROM media m JOIN folder f ON f.id=m.folder_id\n"
        "             WHERE f.managed=1 AND m.duplicate_of IS NULL";
    return s;
}

const std::string& media_id_in_folder() {
    static const std::string s = "SELECT id FROM media WHERE folder_id=?1 AND filename=?2";
    return s;
}

const std::string& media_id_at_path() {
    static const std::string s =
        "SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id\n"
        "                             WHERE f.path=?1 AND m.filename=?2";
    return s;
}

// The new value is ?1 and the row is ?2, the same order as in repoint_copies.
const std::string& set_duplicate_of() {
    static const std::string s = "UPDATE media SET duplicate_of=?1 WHERE id=?2";
    return s;
}

// A media row that is itself a duplicate yields nothing, so a copy cannot be chosen as the target
// of another link.
const std::string& original_link_target() {
    static const std::string s =
        "SELECT f.path, m.filename, m.size, m.mtime, m.mtime_ns FROM media m JOIN folder f ON f.id=m.folder_id\n"
        "             WHERE m.id=?1 AND f.managed=1 AND m.duplicate_of IS NULL";
    return s;
}

// Here `m` is the copy, found by folder id and name, and `o` its original, found by path and name.
// No row means the copy is not linked to that file.
const std::string& links_to_path() {
    static const std::string s =
        "SELECT 1 FROM media m JOIN media o ON o.id=m.duplicate_of JOIN folder f ON f.id=o.folder_id\n"
        "                             WHERE m.folder_id=?1 AND m.filename=?2 AND f.path=?3 AND o.filename=?4";
    return s;
}

// DISTINCT lists an original once however many managed copies name it, so maintain_duplicate_links
// handles each group a single time.
const std::string& unmanaged_originals_with_managed_copies() {
    static const std::string s =
        // From the linked rows (the duplicate_of index) rather than from every row: a library
        // without links answers at once, and every scan ends with this query.
        "SELECT DISTINCT d.duplicate_of FROM media d JOIN folder df ON df.id=d.folder_id\n"
        "             JOIN media r ON r.id=d.duplicate_of JOIN folder rf ON rf.id=r.folder_id\n"
        "             WHERE d.duplicate_of IS NOT NULL AND df.managed=1 AND rf.managed=0 ORDER BY 1";
    return s;
}

// The ordering makes the choice repeatable: of the managed copies 12 and 8 it picks 8.
const std::string& lowest_managed_copy() {
    static const std::string s =
        "SELECT d.id FROM media d JOIN folder f ON f.id=d.folder_id\n"
        "                 WHERE d.duplicate_of=?1 AND f.managed=1 ORDER BY d.id LIMIT 1";
    return s;
}

// Also moves copies in unmanaged folders, and the new original itself if it was one of the copies,
// which then needs clear_duplicate_of.
const std::string& repoint_copies() {
    static const std::string s = "UPDATE media SET duplicate_of=?1 WHERE duplicate_of=?2";
    return s;
}

const std::string& clear_duplicate_of() {
    static const std::string s = "UPDATE media SET duplicate_of=NULL WHERE id=?1";
    return s;
}

}  // namespace kestil::store::duplicates::sql
