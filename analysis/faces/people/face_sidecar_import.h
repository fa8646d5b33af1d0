// The scan's import of faces from a folder sidecar: the scan's sidecar sync calls it for each file
// whose "face_scan" record matches the media's identity, holding the face update lock for the whole
// sync and the library writer lock around each call.
#pragma once

#include "common/result.h"
#include "library/db.h"
#include "userdata/sidecar/import.h"

namespace kestil::people {

// Replaces the media's faces with the record's (FaceStore::import_faces_from_sidecar); the error is
// the database error's text. A record the library cannot hold leaves the photo as it was and pending
// for the face run, with a diagnostic line that names the file and the reason.
Status import_sidecar_face_scan(db::Connection& library, const sidecar::FaceImport& entry);

}  // namespace kestil::people
