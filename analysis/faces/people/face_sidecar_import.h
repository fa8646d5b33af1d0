// The scan's import of faces from a folder sidecar: the scan's sidecar sync calls it for each file
// whose "face_scan" record matches the media's identity, holding the face update lock for the whole
// sync and the library writer lock around each call.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "userdata/sidecar/import.h"

namespace kestil::people {

// Replaces the media's faces with the record's (FaceStore::import_faces_from_sidecar); the error is
// the database error's text. The answer is what the page is to be told of records not taken as they
// are (a refused record, a name cut short): one line each, translated, naming the file; each is also
// written as a diagnostic line.
Result<std::vector<std::string>> import_sidecar_face_scan(db::Connection& library, const sidecar::FaceImport& entry);

}  // namespace kestil::people
