// What a scan's sidecar import does with the records of other subsystems: faces go into the person
// and face store under the face update lock, automatic tags into the auto-tag store under the
// auto-tag update lock (taken in this order, both before the library writer lock), and edits pass
// the edit reader with the limits of the edit commands.
#pragma once

#include "indexer/scan/scan_entry.h"

namespace kestil::app {

class ScanSidecarImports final : public indexer::SidecarSideImports {
public:
    PoisonLock* face_update_lock() override;
    PoisonLock* auto_tag_save_lock() override;
    Result<std::vector<std::string>> import_faces(db::Connection& library, const indexer::FaceImport& entry) override;
    Status import_auto_tags(db::Connection& library, const indexer::AutoTagImport& entry) override;
    std::optional<std::string> refuse_edit(std::string_view stored_text) override;
};

}  // namespace kestil::app
