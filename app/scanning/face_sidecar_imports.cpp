// The scan's face import.
#include "app/scanning/face_sidecar_imports.h"

#include "analysis/faces/people/face_sidecar_import.h"
#include "analysis/faces/people/face_update_lock.h"

namespace kestil::app {

// Passes the scan's face records and the lock that guards them straight through to the people
// functions.
PoisonLock* FaceSidecarImports::face_update_lock() { return &people::face_update_lock(); }

Status FaceSidecarImports::import_faces(db::Connection& library, const indexer::FaceImport& entry) {
    return people::import_sidecar_face_scan(library, entry);
}

// Reports success without reading either argument, so the scan sees no error for tags.
Status FaceSidecarImports::import_auto_tags(db::Connection&, const indexer::AutoTagImport&) { return {}; }

}  // namespace kestil::app
