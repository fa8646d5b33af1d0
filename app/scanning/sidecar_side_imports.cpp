// The scan's face and auto-tag imports.
#include "app/scanning/sidecar_side_imports.h"

#include "analysis/faces/people/face_sidecar_import.h"
#include "analysis/faces/people/face_update_lock.h"
#include "analysis/tags/auto_tag_snapshot.h"
#include "analysis/tags/auto_tag_update_lock.h"
#include "edit/model/edit_reader.h"

namespace kestil::app {

// Connects the scan's sidecar import to the face store, the auto-tag store and the edit reader.
// The two lock methods only hand out a pointer and take nothing; locking is left to the caller,
// and the imports do not lock here either.
PoisonLock* ScanSidecarImports::face_update_lock() { return &people::face_update_lock(); }

PoisonLock* ScanSidecarImports::auto_tag_save_lock() { return &tags::auto_tag_update_lock(); }

Result<std::vector<std::string>> ScanSidecarImports::import_faces(db::Connection& library,
                                                                 const indexer::FaceImport& entry) {
    return people::import_sidecar_face_scan(library, entry);
}

Status ScanSidecarImports::import_auto_tags(db::Connection& library, const indexer::AutoTagImport& entry) {
    return tags::import_sidecar_auto_tags(library, entry);
}

// The result reads in reverse: no value means the edit is accepted, a string is the reason for
// refusal. The parsed edit itself is discarded.
std::optional<std::string> ScanSidecarImports::refuse_edit(std::string_view stored_text) {
    auto edit = edit::parse_edit(stored_text);
    if (edit) return std::nullopt;
    return std::move(edit).error();
}

}  // namespace kestil::app
