// Statement texts of the face and person tables, composed once from the shared clauses so that the
// rules for a current scan, counted media and eligible faces are written in one place.
#include "library/store/faces/face_sql.h"

namespace kestil::store::faces::sql {

namespace {

// The media's current time in nanoseconds, falling back to its seconds column.
const std::string& media_time() {
    // A local static is built on first use, so these texts can be composed from one another
    // without depending on initialization order, and the references stay valid. With `mtime_ns`
    // NULL and `mtime` 5 the result is 5000000000. Times stored in scan and error rows must be in
    // this unit, or they never match.
    static const std::string s = "COALESCE(m.mtime_ns,m.mtime*1000000000)";
    return s;
}

// The face scan `s` of media `m` is current.
const std::string& current_scan() {
    // All three values must be equal, so raising kFaceModelRev makes older scans outdated without
    // touching their rows. The revision is written into the text and not bound, which leaves the
    // parameter numbers free for the statements that include this clause.
    static const std::string s = "s.media_id=m.id AND s.size=m.size AND s.mtime_ns=" + media_time() +
                                 " AND s.model_rev=" + std::to_string(kFaceModelRev);
    return s;
}

// Joins a face `f` to its media `m`, folder `fd` and current face scan `s`.
const std::string& face_joins() {
    // These are inner joins, so a face drops out when its photo has no current scan. Media comes
    // before the scan because the scan's condition refers to `m`.
    static const std::string s =
        "JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id JOIN face_scan s ON " + current_scan();
    return s;
}

// Media `m` is no duplicate, or a duplicate that carries user work.
const std::string& counted_media() {
    // The outer parentheses keep the ORs together when the clause is appended after an AND. A
    // duplicate with star 3 counts; one with no star, rotation, edit, tag or history does not.
    static const std::string s =
        "(m.duplicate_of IS NULL OR m.star!=0 OR m.rotate!=0 OR m.edit IS NOT NULL"
        " OR EXISTS(SELECT 1 FROM tag t WHERE t.media_id=m.id)"
        " OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id=m.id))";
    return s;
}

// With face_joins(): face `f` is eligible.
const std::string& eligible_face() {
    // The scan is not tested here, so without face_joins() a face with an outdated scan would
    // pass.
    static const std::string s = "f.ignored=0 AND fd.managed=1 AND " + counted_media();
    return s;
}

// Person `p` has at least one eligible face.
const std::string& person_has_eligible_face() {
    // The outer query must supply `p`; the other aliases are local to the EXISTS and do not clash
    // with its own.
    static const std::string s =
        "EXISTS(SELECT 1 FROM face f " + face_joins() + " WHERE f.person_id=p.id AND " + eligible_face() + ")";
    return s;
}

// A faces page: the page's ids are chosen first, on the face rows alone, and only those rows are
// joined to their persons; `filter` selects the faces of the page.
std::string face_list(const std::string& filter) {
    // The filter may use only ?1; ?2 lets ignored faces in, and ?3 and ?4 are limit and offset.
    // The inner ORDER BY decides which faces fall on the page: limit 100 with offset 200 takes the
    // 201st to 300th match. The outer one is needed as well, because a join does not promise to
    // keep a subquery's order.
    return "SELECT f.id,f.media_id,f.person_id,p.name,f.suggested_person_id,sp.name,f.x,f.y,f.w,f.h,f.ignored"
           " FROM (SELECT f.id AS id FROM face f " +
           face_joins() + " WHERE " + filter + " AND (?2 OR f.ignored=0) AND fd.managed=1 AND " + counted_media() +
           " ORDER BY f.id LIMIT ?3 OFFSET ?4) page JOIN face f ON f.id=page.id"
           " LEFT JOIN person p ON p.id=f.person_id LEFT JOIN person sp ON sp.id=f.suggested_person_id ORDER BY f.id";
}

}  // namespace

// Clustering a saved photo.

const std::string& persons_of_media_faces() {
    // Has to run before the faces are deleted, since those rows are the only record of the persons
    // it returns.
    static const std::string s = "SELECT DISTINCT person_id FROM face WHERE media_id=?1 AND person_id IS NOT NULL";
    return s;
}

const std::string& delete_faces_of_media() {
    static const std::string s = "DELETE FROM face WHERE media_id=?1";
    return s;
}

// Without its scan row the media's remaining faces drop out of every query built on face_joins().
const std::string& delete_face_scan() {
    static const std::string s = "DELETE FROM face_scan WHERE media_id=?1";
    return s;
}

// While the error matches the file's size and time it keeps the photo out of the pending work;
// deleting it lifts that bar.
const std::string& delete_face_scan_error() {
    static const std::string s = "DELETE FROM face_scan_error WHERE media_id=?1";
    return s;
}

// Here ?3 is the suggestion and the box starts at ?4, whereas insert_imported_face() has no
// suggestion and starts the box at ?3. `ignored` is not listed and takes the column's default.
const std::string& insert_detected_face() {
    static const std::string s =
        "INSERT INTO face(media_id,person_id,suggested_person_id,x,y,w,h,embedding) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
    return s;
}

// There is no conflict clause, so delete_face_scan() goes first if the media may have a row
// already. Size, time and revision are what current_scan() compares later.
const std::string& insert_face_scan() {
    static const std::string s =
        "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) VALUES(?1,?2,?3,?4,?5)";
    return s;
}

// Fails on a key that is already present, where upsert_person_by_key() would update the person.
const std::string& insert_person() {
    static const std::string s = "INSERT INTO person(person_key,name) VALUES(?1,?2)";
    return s;
}

// Persons without a stored centroid are left out by the inner join. Unnamed persons and those
// without an eligible face are kept and flagged in columns 1 and 3, so the caller decides about
// them.
const std::string& match_candidates() {
    static const std::string s = "SELECT p.id,p.name IS NOT NULL,e.embedding," + person_has_eligible_face() +
                                 " FROM person p JOIN person_embedding e ON e.person_id=p.id ORDER BY p.id";
    return s;
}

// EXISTS always gives one row, so an unknown media id reads as 0 and not as a missing row. The
// test covers the media alone and works before it has any faces.
const std::string& media_faces_eligible() {
    static const std::string s =
        "SELECT EXISTS(SELECT 1 FROM media m JOIN folder fd ON fd.id=m.folder_id"
        " JOIN face_scan s ON " +
        current_scan() + " WHERE m.id=?1 AND fd.managed=1 AND " + counted_media() + ")";
    return s;
}

// Centroids.

const std::string& centroid_of_person() {
    static const std::string s = "SELECT embedding,sample_count FROM person_embedding WHERE person_id=?1";
    return s;
}

// The new vector comes from the caller while the count is raised here, so one run must stand for
// exactly one added face: 4 becomes 5. A person without a centroid row is left unchanged and needs
// insert_first_centroid().
const std::string& fold_into_centroid() {
    static const std::string s =
        "UPDATE person_embedding SET embedding=?2,sample_count=sample_count+1 WHERE person_id=?1";
    return s;
}

const std::string& insert_first_centroid() {
    static const std::string s = "INSERT INTO person_embedding(person_id,embedding,sample_count) VALUES(?1,?2,1)";
    return s;
}

const std::string& eligible_embeddings_of_person() {
    static const std::string s =
        "SELECT f.embedding FROM face f " + face_joins() + " WHERE f.person_id=?1 AND " + eligible_face();
    return s;
}

const std::string& delete_centroid() {
    static const std::string s = "DELETE FROM person_embedding WHERE person_id=?1";
    return s;
}

// Sets the count to the given value, unlike fold_into_centroid(), so it suits a centroid computed
// afresh from a person's faces.
const std::string& upsert_centroid() {
    static const std::string s =
        "INSERT INTO person_embedding(person_id,embedding,sample_count) VALUES(?1,?2,?3)"
        " ON CONFLICT(person_id) DO UPDATE SET embedding=excluded.embedding,sample_count=excluded.sample_count";
    return s;
}

// The mark is the row's mere presence, so deleting the row clears it.
const std::string& clear_centroid_stale() {
    static const std::string s = "DELETE FROM person_centroid_stale WHERE person_id=?1";
    return s;
}

const std::string& all_person_ids() {
    static const std::string s = "SELECT id FROM person";
    return s;
}

// Suggestions.

const std::string& named_centroids() {
    // Either a stored centroid or a stale mark is enough, hence two LEFT JOINs and the OR. A stale
    // person without a centroid gives a NULL embedding and 1 in column 3; a person with neither is
    // left out.
    static const std::string s =
        "SELECT p.id,p.name,e.embedding,x.person_id IS NOT NULL FROM person p"
        " LEFT JOIN person_embedding e ON e.person_id=p.id LEFT JOIN person_centroid_stale x ON x.person_id=p.id"
        " WHERE p.name IS NOT NULL AND (e.person_id IS NOT NULL OR x.person_id IS NOT NULL) AND " +
        person_has_eligible_face() + " ORDER BY p.id";
    return s;
}

// No row means that the face is missing or not eligible. face_embedding() applies no such test and
// finds ignored faces too.
const std::string& eligible_face_embedding() {
    static const std::string s =
        "SELECT f.embedding FROM face f " + face_joins() + " WHERE f.id=?1 AND " + eligible_face();
    return s;
}

// Edits.

const std::string& person_of_face() {
    // A face without a person gives a row holding NULL, while an unknown face gives no row, so the
    // two can be told apart.
    static const std::string s = "SELECT person_id FROM face WHERE id=?1";
    return s;
}

// The suggestion is cleared in the same statement, so it cannot outlive the decision. This also
// holds when ?2 is NULL and the face is taken from its person.
const std::string& set_face_person() {
    static const std::string s = "UPDATE face SET person_id=?2,suggested_person_id=NULL WHERE id=?1";
    return s;
}

// The person stays assigned, so a face that is no longer ignored is back with the same person.
const std::string& set_face_ignored() {
    static const std::string s = "UPDATE face SET ignored=?2 WHERE id=?1";
    return s;
}

const std::string& rename_person() {
    static const std::string s = "UPDATE person SET name=?2 WHERE id=?1";
    return s;
}

const std::string& face_embedding() {
    static const std::string s = "SELECT embedding FROM face WHERE id=?1";
    return s;
}

// Listings, counts and pending work.

namespace {

// The photos a face run has yet to analyse: photos of managed folders, no duplicate, without a
// current face scan and without a failure recorded for their current identity.
const std::string& pending_face_media_from() {
    // Here `f` is the folder, so the face clauses cannot be used. The identity tests must stay in
    // the ON clauses: an error stored for size 100 does not join a file that now has 120, `e` is
    // NULL and the photo is pending again. In the WHERE they would drop such photos.
    static const std::string s =
        " FROM media m JOIN folder f ON f.id=m.folder_id"
        " LEFT JOIN face_scan s ON " +
        current_scan() +
        " LEFT JOIN face_scan_error e ON e.media_id=m.id AND e.size=m.size AND e.mtime_ns=" + media_time() +
        " WHERE f.managed=1 AND m.kind=0 AND m.duplicate_of IS NULL AND s.media_id IS NULL AND e.media_id IS NULL";
    return s;
}

}  // namespace

const std::string& next_pending_face_media() {
    static const std::string s = "SELECT m.id,f.path,m.filename,m.size," + media_time() + pending_face_media_from() +
                                 " ORDER BY f.sort_key,m.taken_at LIMIT ?1";
    return s;
}

// ?2 and ?3 are the identity the caller worked with. If the file has changed since, the answer is
// 0 even though its new version is itself pending.
const std::string& still_pending_face_media() {
    static const std::string s = "SELECT EXISTS(SELECT 1" + pending_face_media_from() + " AND m.id=?1 AND m.size=?2 AND " +
                                 media_time() + "=?3)";
    return s;
}

namespace {

// Photos `m` of managed folders whose analysis failed for their current identity (`e`).
const std::string& failed_face_media_from() {
    static const std::string s = " FROM media m JOIN folder fd ON fd.id=m.folder_id JOIN face_scan_error e ON "
                                 "e.media_id=m.id AND e.size=m.size AND e.mtime_ns=" +
                                 media_time() + " WHERE m.kind=0 AND fd.managed=1 AND " + counted_media();
    return s;
}

}  // namespace

// Scalar subqueries give exactly one row, with zeros in an empty library. The last one shares its
// FROM with failed_face_media(), so count and list follow the same rule, although the list is cut
// at its limit.
const std::string& face_scan_counts() {
    static const std::string s =
        "SELECT (SELECT COUNT(*) FROM face_scan s JOIN media m ON m.id=s.media_id JOIN folder fd ON "
        "fd.id=m.folder_id WHERE fd.managed=1 AND " +
        current_scan() + " AND " + counted_media() +
        "),(SELECT COUNT(*) FROM media m JOIN folder fd ON fd.id=m.folder_id WHERE m.kind=0 AND fd.managed=1 AND " +
        counted_media() + "),(SELECT COUNT(*) FROM face f " + face_joins() + " WHERE " + eligible_face() +
        "),(SELECT COUNT(*)" + failed_face_media_from() + ")";
    return s;
}

const std::string& failed_face_media() {
    static const std::string s = "SELECT m.id,fd.path,m.filename,e.message" + failed_face_media_from() +
                                 " ORDER BY fd.sort_key,m.filename LIMIT ?1";
    return s;
}

// Returns the columns of next_pending_face_media() in the same order, so one reader serves both.
// Folder and kind are not tested here.
const std::string& face_media_file() {
    static const std::string s = "SELECT m.id,f.path,m.filename,m.size," + media_time() +
                                 " FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1";
    return s;
}

// Keeps one failure per media: a later one overwrites identity and message together.
const std::string& record_face_scan_error() {
    static const std::string s =
        "INSERT INTO face_scan_error(media_id,size,mtime_ns,message) VALUES(?1,?2,?3,?4)"
        " ON CONFLICT(media_id) DO UPDATE SET size=excluded.size,mtime_ns=excluded.mtime_ns,message=excluded.message";
    return s;
}

// Deletes all but the two given messages. Both must be bound, because NOT IN with a NULL in its
// list is never true and nothing would be deleted.
const std::string& purge_face_scan_errors() {
    static const std::string s = "DELETE FROM face_scan_error WHERE message NOT IN (?1,?2)";
    return s;
}

// The test on ?1 filters nothing when NULL is bound; any other value gives an empty page.
const std::string& list_faces_all() {
    static const std::string s = face_list("?1 IS NULL");
    return s;
}

// ?1 does not occur in this text, but the numbering still runs to ?4, so callers can bind all
// three lists alike.
const std::string& list_faces_without_person() {
    static const std::string s = face_list("f.person_id IS NULL");
    return s;
}

const std::string& list_faces_of_person() {
    static const std::string s = face_list("f.person_id=?1");
    return s;
}

// The ignored flag is tested inside the aggregates, so a person with only ignored faces stays
// listed. With face 5 ignored and 8 and 9 on one photo, the result is 2 faces, 1 photo and
// representative 8. Unnamed persons come first, as `IS NULL` gives 1 for them and sorts
// descending.
const std::string& list_people() {
    static const std::string s =
        "SELECT p.id,p.name,SUM(CASE WHEN f.ignored=0 THEN 1 ELSE 0 END),"
        "COUNT(DISTINCT CASE WHEN f.ignored=0 THEN f.media_id END),MIN(CASE WHEN f.ignored=0 THEN f.id END)"
        " FROM person p JOIN face f ON f.person_id=p.id " +
        face_joins() + " WHERE fd.managed=1 AND " + counted_media() +
        " GROUP BY p.id ORDER BY p.name IS NULL DESC,p.name,p.id";
    return s;
}

// Reads the face rows alone, so media with ignored faces or an outdated scan are included.
const std::string& media_of_person() {
    static const std::string s = "SELECT DISTINCT media_id FROM face WHERE person_id=?1";
    return s;
}

const std::string& media_of_face() {
    static const std::string s = "SELECT media_id FROM face WHERE id=?1";
    return s;
}

// Compares the scan with the identity bound by the caller and not with the media row, so it
// answers for the file as the caller saw it.
const std::string& has_current_face_scan() {
    static const std::string s =
        "SELECT EXISTS(SELECT 1 FROM face_scan WHERE media_id=?1 AND size=?2 AND mtime_ns=?3"
        " AND model_rev=" +
        std::to_string(kFaceModelRev) + ")";
    return s;
}

// Demanding a current scan ties the box to the file version it was found in. Ignored faces still
// have a crop.
const std::string& face_crop_source() {
    static const std::string s = "SELECT fd.path,m.filename,m.size," + media_time() +
                                 ",f.x,f.y,f.w,f.h FROM face f " + face_joins() + " WHERE f.id=?1 AND fd.managed=1";
    return s;
}

// Writes only if the stored time is still ?2: with 10 expected and 12 stored, no row changes. IS
// is needed because `=` would never match a folder whose time is NULL.
const std::string& record_sidecar_time() {
    static const std::string s = "UPDATE folder SET sidecar_mtime=?3 WHERE path=?1 AND sidecar_mtime IS ?2";
    return s;
}

// Sidecar export and import.

const std::string& faces_for_sidecar() {
    // The LEFT JOIN keeps faces without a person, and ignored ones are included with their flag.
    // Sorting by id gives the same faces the same order each time.
    static const std::string s =
        "SELECT p.person_key,p.name,f.x,f.y,f.w,f.h,f.embedding,f.ignored FROM face f"
        " LEFT JOIN person p ON p.id=f.person_id WHERE f.media_id=?1 ORDER BY f.id";
    return s;
}

// A given name wins, but a NULL one keeps what is there: "Ann" stays "Ann". Updating in place
// keeps the person's id, so faces that refer to it stay attached; person_id_by_key() then finds
// that id.
const std::string& upsert_person_by_key() {
    static const std::string s =
        "INSERT INTO person(person_key,name) VALUES(?1,?2)"
        " ON CONFLICT(person_key) DO UPDATE SET name=COALESCE(excluded.name,person.name)";
    return s;
}

const std::string& person_id_by_key() {
    static const std::string s = "SELECT id FROM person WHERE person_key=?1";
    return s;
}

const std::string& faces_of_media() {
    static const std::string s =
        "SELECT id,person_id,x,y,w,h,embedding,ignored FROM face WHERE media_id=?1 ORDER BY id";
    return s;
}

const std::string& delete_face() {
    static const std::string s = "DELETE FROM face WHERE id=?1";
    return s;
}

// Takes the ignored flag from the caller, and leaves out the suggestion, which gets the column's
// default.
const std::string& insert_imported_face() {
    static const std::string s =
        "INSERT INTO face(media_id,person_id,x,y,w,h,embedding,ignored) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
    return s;
}

}  // namespace kestil::store::faces::sql
