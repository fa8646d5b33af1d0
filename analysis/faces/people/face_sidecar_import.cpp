// The scan-side adapter of the face import.
#include "analysis/faces/people/face_sidecar_import.h"

#include "analysis/faces/people/face_store.h"
#include "common/diagnostic_line.h"

namespace kestil::people {

Status import_sidecar_face_scan(db::Connection& library, const sidecar::FaceImport& entry) {
    FaceStore store(library);
    auto r = store.import_faces_from_sidecar(entry.media_id, entry.scan.size, entry.scan.mtime_ns, entry.scan.faces);
    if (!r) return err(r.error().text());
    // The rest of the folder imports; the face run analyses this photo again.
    if (*r) diagnostic_line("[faces] the faces of " + entry.path + " were not taken from its sidecar: " + **r);
    return {};
}

}  // namespace kestil::people
