// The statements of the face and person tables (face, face_scan, face_scan_error, person,
// person_embedding). Every statement text lives here once; FaceTables (face_tables.h) runs them
// through its statement cache.
//
// Terms the statements share:
// - current face scan: a face_scan row whose size and mtime_ns equal the media's current identity
//   (size, COALESCE(mtime_ns, mtime*1e9)) and whose model_rev is kFaceModelRev;
// - counted media: in a managed folder, and no duplicate or a duplicate that carries user work
//   (star, rotation, edit, a tag or edit history);
// - eligible face: not ignored, on counted media with a current face scan.
#pragma once

#include <cstdint>
#include <string>

namespace kestil::store::faces {

// Revision of the face models; a face scan counts only when it was made with this revision.
inline constexpr std::int64_t kFaceModelRev = 1;

namespace sql {

// Clustering a saved photo.
const std::string& persons_of_media_faces();  // ?1 media
const std::string& delete_faces_of_media();   // ?1 media
const std::string& delete_face_scan();        // ?1 media
const std::string& delete_face_scan_error();  // ?1 media
const std::string& insert_detected_face();    // ?1 media ?2 person ?3 suggested ?4..?7 box ?8 blob
const std::string& insert_face_scan();        // ?1 media ?2 size ?3 mtime_ns ?4 detected ?5 model_rev
const std::string& insert_person();           // ?1 key ?2 name (NULL for an unnamed person)
// Every person with a centroid, ascending id: id, named (0/1), centroid blob, has an eligible face.
const std::string& match_candidates();
// One row: whether the not-ignored faces of media ?1 are eligible now (counted, current scan).
const std::string& media_faces_eligible();

// Centroids.
const std::string& centroid_of_person();             // ?1 person -> embedding, sample_count
const std::string& fold_into_centroid();             // ?1 person ?2 blob; sample_count + 1
const std::string& insert_first_centroid();          // ?1 person ?2 blob; sample_count 1
const std::string& eligible_embeddings_of_person();  // ?1 person -> embedding
const std::string& delete_centroid();                // ?1 person
const std::string& upsert_centroid();                // ?1 person ?2 blob ?3 sample_count
const std::string& clear_centroid_stale();           // ?1 person: its centroid is exact again
const std::string& all_person_ids();

// Suggestions: named persons with an eligible face and a centroid or a stale mark (id, name,
// centroid blob or NULL, stale 0/1), ascending id; and the embedding of face ?1 when it is eligible.
const std::string& named_centroids();
const std::string& eligible_face_embedding();

// Edits.
const std::string& person_of_face();    // ?1 face -> person_id (may be NULL)
const std::string& set_face_person();   // ?1 face ?2 person or NULL; clears the stored suggestion
const std::string& set_face_ignored();  // ?1 face ?2 0/1
const std::string& rename_person();     // ?1 person ?2 name or NULL
const std::string& face_embedding();    // ?1 face -> embedding

// Listings, counts and pending work.
const std::string& next_pending_face_media();  // ?1 limit
// Whether media ?1 is still pending with the identity it was listed with (?2 size, ?3 mtime_ns).
const std::string& still_pending_face_media();
const std::string& face_scan_counts();         // -> processed, total, detected, failed
const std::string& failed_face_media();        // ?1 limit -> id, folder path, filename, stored failure
const std::string& face_media_file();          // ?1 media -> id, folder path, filename, size, mtime_ns
const std::string& record_face_scan_error();   // ?1 media ?2 size ?3 mtime_ns ?4 message
const std::string& purge_face_scan_errors();   // ?1, ?2 the two messages that survive
// Face pages: every face, the faces without a person, or the faces of person ?1. ?2 includes
// ignored faces (0/1), ?3 limit, ?4 offset. Separate texts so that each can use its index.
const std::string& list_faces_all();
const std::string& list_faces_without_person();
const std::string& list_faces_of_person();
const std::string& list_people();
const std::string& media_of_person();        // ?1 person -> distinct media ids
const std::string& media_of_face();          // ?1 face -> media id
const std::string& has_current_face_scan();  // ?1 media ?2 size ?3 mtime_ns
// The face crop's source: folder path, file name, size, mtime_ns and box of face ?1, when its photo lies
// in a managed folder and has a current face scan.
const std::string& face_crop_source();

// Sidecar export and import.
const std::string& faces_for_sidecar();     // ?1 media
const std::string& faces_of_media();        // ?1 media
const std::string& delete_face();           // ?1 face
const std::string& upsert_person_by_key();  // ?1 key ?2 name; a NULL name keeps the stored one
const std::string& person_id_by_key();      // ?1 key
const std::string& insert_imported_face();  // ?1 media ?2 person ?3..?6 box ?7 blob ?8 ignored

// The folder (path ?1) takes sidecar time ?3 when its stored time is ?2 (NULLs compare equal): the
// library was in step with the sidecar before the program wrote it.
const std::string& record_sidecar_time();

}  // namespace sql

// The two stored failure messages of files that are no pictures; they survive a purge.
inline constexpr const char* kNotImageHtml = "photo_not_image_html";
inline constexpr const char* kNotImageData = "photo_not_image_data";

}  // namespace kestil::store::faces
