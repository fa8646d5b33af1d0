// Statement texts of the auto-tag tables. The texts are kept as the store has always run them (the
// line breaks and indentation inside some are part of the text), so they are written out whole
// rather than composed from shared clauses.
#include "library/store/auto_tags/auto_tag_sql.h"

#include "library/in_list.h"
#include "library/sqlite.h"

namespace kestil::store::auto_tags::sql {

namespace {

// The subquery that makes an auto_tag row reviewable: a current complete scan of its media.
constexpr const char* kReviewable =
    "EXISTS (SELECT 1 FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON f.id=m.folder_id "
    "WHERE s.media_id=auto_tag.media_id AND s.state='complete' AND s.size=m.size AND "
    "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND f.managed=1)";


}  // namespace

// A scan counts only while its stored size and time equal the media row's, so a changed file hides
// its scan without a delete. When mtime_ns is NULL the seconds are scaled instead: mtime
// 1700000000 compares as 1700000000000000000.
const std::string& current_scan() {
    static const std::string s =
        "SELECT s.size,s.mtime_ns,s.model_key,s.vocab_rev FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
        "JOIN folder f ON f.id=m.folder_id WHERE s.media_id=?1 AND s.size=m.size AND "
        "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND s.state='complete' AND f.managed=1 AND "
        "m.duplicate_of IS NULL";
    return s;
}

// The caller's size and time are compared with both the scan row and the media row, so an error
// comes back only if that file state is the one that failed and is still the indexed one. A new
// model key or vocabulary revision hides the old error.
const std::string& scan_error() {
    static const std::string s =
        "SELECT s.error FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON f.id=m.folder_id\n"
        "         WHERE s.media_id=?1 AND s.size=?2 AND s.mtime_ns=?3 AND s.model_key=?4 AND s.vocab_rev=?5\n"
        "           AND s.state='error' AND m.size=?2 AND COALESCE(m.mtime_ns,m.mtime*1000000000)=?3\n"
        "           AND f.managed=1 AND m.duplicate_of IS NULL";
    return s;
}

// There is no join with media, so this is the identity of the last recorded scan even if the file
// has changed since.
const std::string& stored_scan_identity() {
    static const std::string s = "SELECT size,mtime_ns FROM auto_tag_scan WHERE media_id=?1";
    return s;
}

// The two columns are in the order read_file_state expects, with the time already folded to
// nanoseconds.
const std::string& savable_media() {
    static const std::string s =
        "SELECT m.size,COALESCE(m.mtime_ns,m.mtime*1000000000) FROM media m JOIN folder f ON f.id=m.folder_id "
        "WHERE m.id=?1 AND f.managed=1 AND m.duplicate_of IS NULL";
    return s;
}

// Removes accepted and rejected tags as well, unlike delete_suggestion.
const std::string& delete_tags_of_media() {
    static const std::string s = "DELETE FROM auto_tag WHERE media_id=?1";
    return s;
}

// The conflict branch overwrites every column but the key, so an earlier error row becomes
// complete with its error cleared. ON CONFLICT(media_id) needs a unique key on that column, hence
// one scan row per media.
const std::string& upsert_complete_scan() {
    static const std::string s =
        "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
        "VALUES(?1,?2,?3,?4,?5,'complete',NULL,?6) ON CONFLICT(media_id) DO UPDATE SET size=excluded.size,"
        "mtime_ns=excluded.mtime_ns,model_key=excluded.model_key,vocab_rev=excluded.vocab_rev,state='complete',"
        "error=NULL,embedding=excluded.embedding";
    return s;
}

// An existing row loses its review decision here: a rejected concept goes back to 'suggested' with
// the new score.
const std::string& upsert_new_suggestion() {
    static const std::string s =
        "INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,'suggested') "
        "ON CONFLICT(media_id,concept_id) DO UPDATE SET score=excluded.score,status=excluded.status";
    return s;
}

// The conflict branch leaves status out: a rejected tag with score 0.4 that is given 0.7 stays
// rejected with 0.7, while a concept without a row starts as 'suggested'.
const std::string& upsert_retained_suggestion() {
    static const std::string s =
        "INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,'suggested') "
        "ON CONFLICT(media_id,concept_id) DO UPDATE SET score=excluded.score";
    return s;
}

const std::string& suggested_concepts() {
    static const std::string s = "SELECT concept_id FROM auto_tag WHERE media_id=?1 AND status='suggested'";
    return s;
}

// The status test makes this a no-op for a tag that was accepted or rejected after the caller
// listed the suggestions.
const std::string& delete_suggestion() {
    static const std::string s = "DELETE FROM auto_tag WHERE media_id=?1 AND concept_id=?2 AND status='suggested'";
    return s;
}

// Inserting from a SELECT makes the write conditional: if the media is gone, unmanaged, a
// duplicate or no longer of this size and time, no row is produced and the statement still
// succeeds. The last WHERE protects a complete scan of the same file state, whatever its model
// key, from being replaced by an error. An older error, or a complete scan of another file state,
// is overwritten and loses its embedding.
const std::string& record_scan_error() {
    static const std::string s =
        "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding)\n"
        "         SELECT m.id,?2,?3,?4,?5,'error',?6,NULL FROM media m JOIN folder f ON f.id=m.folder_id\n"
        "         WHERE m.id=?1 AND m.size=?2 AND COALESCE(m.mtime_ns,m.mtime*1000000000)=?3\n"
        "           AND f.managed=1 AND m.duplicate_of IS NULL\n"
        "         ON CONFLICT(media_id) DO UPDATE SET\n"
        "           size=excluded.size,mtime_ns=excluded.mtime_ns,model_key=excluded.model_key,\n"
        "           vocab_rev=excluded.vocab_rev,state='error',error=excluded.error,embedding=NULL\n"
        "         WHERE NOT (auto_tag_scan.state='complete'\n"
        "           AND auto_tag_scan.size=excluded.size AND auto_tag_scan.mtime_ns=excluded.mtime_ns)";
    return s;
}

// A NULL ?3 needs its own test because s.vocab_rev=NULL is never true in SQL. A returned row may
// still hold a NULL embedding, since import_scan can store a complete scan without one.
const std::string& cached_embedding() {
    static const std::string s =
        "SELECT s.embedding FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON f.id=m.folder_id "
        "WHERE s.media_id=?1 AND s.state='complete' AND s.model_key=?2 AND (?3 IS NULL OR s.vocab_rev=?3) AND "
        "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND f.managed=1 AND "
        "m.duplicate_of IS NULL";
    return s;
}

// read_search_row reads these seven columns by position, so the list and its order must change
// together with it. The last column is 0 when the time was scaled up from seconds.
const std::string& search_embeddings() {
    static const std::string s =
        "SELECT m.id,m.filename,s.embedding,f.path,m.size,COALESCE(m.mtime_ns,m.mtime*1000000000),"
        "m.mtime_ns IS NOT NULL FROM auto_tag_scan s\n"
        "         JOIN media m ON m.id=s.media_id AND s.size=m.size AND "
        "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000)\n"
        "         JOIN folder f ON f.id=m.folder_id\n"
        "         WHERE s.state='complete' AND s.model_key=?1 AND s.embedding IS NOT NULL\n"
        "           AND f.managed=1 AND m.duplicate_of IS NULL AND m.kind=0";
    return s;
}

// The same rows, one range of media ids. The unary "+" keeps the planner off the model-key and
// duplicate indexes, so it walks auto_tag_scan in id order (sequential pages) instead of visiting
// the rows in index order all over the file.
const std::string& search_embeddings_in_range() {
    // Keep the column list equal to that of search_embeddings, as one reader serves both. Both
    // bounds are inclusive, so neighbouring ranges must not share an id: 1..1000 is followed by
    // 1001..2000, or media 1000 would come twice.
    static const std::string s =
        "SELECT m.id,m.filename,s.embedding,f.path,m.size,COALESCE(m.mtime_ns,m.mtime*1000000000),"
        "m.mtime_ns IS NOT NULL FROM auto_tag_scan s\n"
        "         JOIN media m ON m.id=s.media_id AND s.size=m.size AND "
        "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000)\n"
        "         JOIN folder f ON f.id=m.folder_id\n"
        "         WHERE s.state='complete' AND +s.model_key=?1 AND s.embedding IS NOT NULL\n"
        "           AND f.managed=1 AND +m.duplicate_of IS NULL AND m.kind=0\n"
        "           AND s.media_id>=?2 AND s.media_id<=?3";
    return s;
}

// Rows of either state and of outdated scans count too, so the bounds can be wider than the ids a
// search returns.
const std::string& scan_id_bounds() {
    static const std::string s = "SELECT MIN(media_id),MAX(media_id) FROM auto_tag_scan";
    return s;
}

// kReviewable refers to auto_tag by its table name, so the table must not get an alias here. A tag
// without a current complete scan leaves zero rows changed, which is no SQL error.
const std::string& set_one_status() {
    static const std::string s =
        std::string("UPDATE auto_tag SET status=?3 WHERE media_id=?1 AND concept_id=?2 AND ") + kReviewable;
    return s;
}

// The ids are numbered from 2 because ?1 is the status, so three ids take ?2 to ?4. Only rows
// still 'suggested' change, and earlier decisions survive a bulk review.
std::string bulk_review(std::size_t ids) {
    return "UPDATE auto_tag SET status=?1 WHERE status='suggested' AND media_id IN (" + db::numbered_placeholders(ids, 2) +
           ") AND " + kReviewable;
}

// Columns must stay in the order read_scan_key reads: size, time, model key, revision.
const std::string& snapshot_scan() {
    static const std::string s =
        "SELECT s.size,s.mtime_ns,s.model_key,s.vocab_rev FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
        "JOIN folder f ON f.id=m.folder_id WHERE s.media_id=?1 AND s.state='complete' AND s.size=m.size AND "
        "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND f.managed=1";
    return s;
}

// Does not check that the scan is current, so tags of an outdated scan come back too;
// snapshot_scan answers that question.
const std::string& snapshot_tags() {
    static const std::string s = "SELECT concept_id,score,status FROM auto_tag WHERE media_id=?1 ORDER BY concept_id";
    return s;
}

const std::string& importable_media() {
    static const std::string s =
        "SELECT m.size,COALESCE(m.mtime_ns,m.mtime*1000000000) FROM media m JOIN folder f ON f.id=m.folder_id "
        "WHERE m.id=?1 AND f.managed=1";
    return s;
}

// An import brings no embedding, so the stored one is kept only if it came from a complete scan of
// the same file state and model. A different vocabulary revision alone does not drop it. The CASE
// sees the row's values from before the update, although the same SET list also assigns them.
const std::string& import_scan() {
    static const std::string s =
        "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
        "VALUES(?1,?2,?3,?4,?5,'complete',NULL,NULL) ON CONFLICT(media_id) DO UPDATE SET embedding=CASE WHEN "
        "auto_tag_scan.state='complete' AND auto_tag_scan.size=excluded.size AND "
        "auto_tag_scan.mtime_ns=excluded.mtime_ns AND auto_tag_scan.model_key=excluded.model_key THEN "
        "auto_tag_scan.embedding ELSE NULL END,size=excluded.size,mtime_ns=excluded.mtime_ns,"
        "model_key=excluded.model_key,vocab_rev=excluded.vocab_rev,state='complete',error=NULL";
    return s;
}

// Has no conflict clause, so a concept the media already has fails on the key that the upserts
// rely on. Old tags must be deleted first.
const std::string& insert_tag() {
    static const std::string s = "INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(?1,?2,?3,?4)";
    return s;
}

// The order holds within one chunk only; results of several chunks are not sorted against each
// other.
std::string tag_targets(std::size_t ids) {
    return "SELECT m.id,f.path,m.filename,m.size,COALESCE(m.mtime_ns,m.mtime*1000000000),m.mtime_ns IS NOT NULL FROM "
           "media m JOIN folder f ON f.id=m.folder_id WHERE f.managed=1 AND m.kind=0 AND m.duplicate_of IS NULL AND "
           "m.id IN (" +
           db::placeholders(ids) + ") ORDER BY f.sort_key,m.taken_at,m.id";
}

// A state without rows has no group, so its absence means zero. Of five ids with three complete
// scans, one error and one never scanned, the result is complete 3 and error 1.
std::string count_scans(std::size_t ids) {
    return "SELECT s.state,COUNT(*) FROM auto_tag_scan s JOIN media m ON m.id=s.media_id JOIN folder f ON "
           "f.id=m.folder_id WHERE m.id IN (" +
           db::placeholders(ids) +
           ") AND f.managed=1 AND s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) GROUP BY "
           "s.state";
}

// Counts tags, not media: a photo with two accepted tags and one suggested adds 2 and 1.
std::string count_tags(std::size_t ids) {
    return "SELECT a.status,COUNT(*) FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id JOIN media m ON "
           "m.id=a.media_id JOIN folder f ON f.id=m.folder_id WHERE a.media_id IN (" +
           db::placeholders(ids) +
           ") AND f.managed=1 AND s.state='complete' AND s.size=m.size AND "
           "s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) GROUP BY a.status";
}

}  // namespace kestil::store::auto_tags::sql
