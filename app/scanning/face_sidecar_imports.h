// What a scan's sidecar import does with the records of other subsystems: faces go into the person
// and face store under the face update lock. Automatic tags are the auto-tag store's to import; until
// it provides its import they are left in the sidecar untouched.
#pragma once

#include "indexer/scan/scan_hooks.h"

namespace kestil::app {

class FaceSidecarImports final : public indexer::SidecarSideImports {
public:
    PoisonLock* face_update_lock() override;
    Status import_faces(db::Connection& library, const indexer::FaceImport& entry) override;
    Status import_auto_tags(db::Connection& library, const indexer::AutoTagImport& entry) override;
};

}  // namespace kestil::app
