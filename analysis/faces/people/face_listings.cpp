// The read side of the store and the face run's error rows: pending photos, counts, one photo's
// file, the faces and people listings, as the tables read them.
#include "analysis/faces/people/face_store.h"

namespace kestil::people {

// Passes each call to the table layer with its arguments, result and error unchanged, adding no
// transaction of its own. Besides the reads, two calls write: recording a scan error and purging
// them. Neither reports its write to the candidate set through note_own_writes_done.
db::SqlResult<std::vector<FaceMediaFile>> FaceStore::next_pending_face_media(std::uint32_t limit) {
    return tables_.next_pending_face_media(limit);
}

db::SqlResult<bool> FaceStore::still_pending(const FaceMediaFile& media) { return tables_.still_pending(media); }

db::SqlResult<FaceScanCounts> FaceStore::face_scan_counts() { return tables_.face_scan_counts(); }

db::SqlResult<std::vector<FailedFaceMedia>> FaceStore::failed_face_media(std::uint32_t limit) {
    return tables_.failed_face_media(limit);
}

// Two levels of outcome: an error means the read failed, an empty optional that there is no file
// to give. The folder sync stops on the first and skips the media on the second.
db::SqlResult<std::optional<FaceMediaFile>> FaceStore::face_media_path(std::int64_t media_id) {
    return tables_.face_media_file(media_id);
}

db::SqlStatus FaceStore::record_face_scan_error(const FaceMediaFile& media, std::string_view message) {
    return tables_.record_face_scan_error(media, message);
}

db::SqlStatus FaceStore::purge_face_scan_errors() { return tables_.purge_face_scan_errors(); }

db::SqlResult<std::vector<FaceListRow>> FaceStore::list_face_rows(const FaceListQuery& query) {
    return tables_.list_faces(query);
}

db::SqlResult<std::vector<PersonListRow>> FaceStore::list_people_rows() { return tables_.list_people(); }

db::SqlResult<std::vector<std::int64_t>> FaceStore::media_of_person(std::int64_t person_id) {
    return tables_.media_of_person(person_id);
}

// An empty optional is a successful read here; sync_face_sidecar_for_face is what turns it into an
// error.
db::SqlResult<std::optional<std::int64_t>> FaceStore::media_of_face(std::int64_t face_id) {
    return tables_.media_of_face(face_id);
}

// The folder sync passes the size and time that face_media_path just returned, so a scan made for
// an earlier state of the photo does not count as current.
db::SqlResult<bool> FaceStore::has_current_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns) {
    return tables_.has_current_face_scan(media_id, size, mtime_ns);
}

}  // namespace kestil::people
