// sync_sidecar_into_db: every sidecar read first, then one transaction for the user columns and
// tags of all folders, then the face and automatic-tag imports one by one.
#include "indexer/scan/scan_sidecar_import.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "library/db.h"
#include "library/store/scan/sidecar_rows.h"
#include "userdata/sidecar/import.h"

namespace kestil::indexer {

namespace {

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

// Applies one imported sidecar to its folder's rows; the face and auto-tag work is collected.
ScanStatus apply_folder(store::scan::SidecarRows& s, const sidecar::FolderSidecarImport& f,
                        std::vector<FaceImport>& faces, std::vector<AutoTagImport>& auto_tags) {
    const auto id = f.folder_id;
    if (auto r = s.reset_user_data(id); !r) return err(db_error(r.error()));
    for (const auto& e : f.file_states) {
        if (e.rating != 0)
            if (auto r = s.set_rating(id, e.file_name, static_cast<std::int64_t>(e.rating)); !r)
                return err(db_error(r.error()));
        for (const auto& t : e.tags)
            if (auto r = s.add_tag(id, e.file_name, t); !r) return err(db_error(r.error()));
        if (e.rotate != 0)
            if (auto r = s.set_rotation(id, e.file_name, static_cast<std::int64_t>(e.rotate)); !r)
                return err(db_error(r.error()));
        if (e.edit)
            if (auto r = s.set_edit(id, e.file_name, *e.edit); !r) return err(db_error(r.error()));
    }
    for (const auto& [name, scan] : f.face_scans) {
        if (scan.model_rev != 1) continue;
        auto row = s.identity(id, name);
        if (!row) return err(db_error(row.error()));
        if (*row && (*row)->size == scan.size && (*row)->mtime_ns == scan.mtime_ns)
            faces.push_back(FaceImport{(*row)->id, join_path(f.path, name), scan});
    }
    for (const auto& [name, snapshot] : f.auto_tags) {
        auto media_id = s.media_id(id, name);
        if (!media_id) return err(db_error(media_id.error()));
        if (*media_id) auto_tags.push_back(AutoTagImport{**media_id, snapshot, name});
    }
    return {};
}

// A folder whose automatic tags are imported after the transaction: its sidecar time is
// stored only once every one of them went in, so a failed entry is tried again next scan.
struct PendingTags {
    std::int64_t folder_id = 0;
    std::string path;
    std::int64_t sidecar_time = 0;
    std::size_t first = 0, end = 0;  // its entries in the auto-tag list
};

ScanStatus store_sidecar_time(db::Connection& library, std::int64_t folder_id, std::int64_t time) {
    if (auto r = store::scan::store_sidecar_time(library, folder_id, time); !r) return err(db_error(r.error()));
    return {};
}

}  // namespace

ScanResult<SidecarImportReport> sync_sidecar_into_db(db::Connection& library,
                                                     const std::vector<SidecarImportFolder>& folders,
                                                     SidecarSideImports* side) {
    SidecarImportReport report;
    std::optional<PoisonLock::Guard> face_guard, tag_guard;
    if (side && side->face_update_lock()) {
        face_guard.emplace(side->face_update_lock()->lock());
        if (face_guard->poisoned()) {
            face_guard->release();
            return err(ScanError::failure("face update lock is poisoned"));
        }
    }
    if (side && side->auto_tag_save_lock()) {
        tag_guard.emplace(side->auto_tag_save_lock()->lock());
        if (tag_guard->poisoned()) {
            tag_guard->release();
            if (face_guard) face_guard->release();
            return err(ScanError::failure(i18n::tr("indexer.auto_tag_lock_broken")));
        }
    }

    std::vector<sidecar::SidecarImportRequest> requests;
    requests.reserve(folders.size());
    for (const auto& f : folders) requests.push_back({f.folder_path, f.folder_id, f.sidecar_time});
    const auto imported = sidecar::import_sidecars(requests);

    std::vector<FaceImport> faces;
    std::vector<AutoTagImport> auto_tags;
    std::vector<PendingTags> pending_tags;
    {
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
        db::Transaction tx(library);
        if (auto r = tx.begin(); !r) return err(db_error(r.error()));
        auto prepared = store::scan::SidecarRows::prepare(library);
        if (!prepared) return err(db_error(prepared.error()));
        std::optional<store::scan::SidecarRows> rows(std::move(*prepared));
        store::scan::SidecarRows& s = *rows;
        for (const auto& f : imported) {
            if (f.state == sidecar::SidecarImportState::Failed) {
                report.failures.push_back(FolderFailure{FolderFailure::Kind::sidecar, f.path, f.error->chain()});
                continue;
            }
            auto has_time = s.has_sidecar_time(f.folder_id);
            if (!has_time) return err(db_error(has_time.error()));
            const bool stored = *has_time;
            const std::size_t first_tag = auto_tags.size();
            if (f.state == sidecar::SidecarImportState::Missing) {
                // The sidecar is gone: the library's copy of the user's data stays as it is.
                if (!stored) continue;
            } else if (auto a = apply_folder(s, f, faces, auto_tags); !a) {
                return err(std::move(a).error());
            }
            if (auto_tags.size() > first_tag && f.state == sidecar::SidecarImportState::Imported && f.sidecar_mtime) {
                pending_tags.push_back({f.folder_id, f.path, *f.sidecar_mtime, first_tag, auto_tags.size()});
                continue;
            }
            const bool imported_time = f.state == sidecar::SidecarImportState::Imported && f.sidecar_mtime;
            if (auto r = s.set_sidecar_time(f.folder_id, imported_time ? f.sidecar_mtime : std::nullopt); !r)
                return err(db_error(r.error()));
        }
        // The statements are finalized before the commit.
        rows.reset();
        if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    }
    if (side) {
        for (const auto& f : faces) {
            auto guard = db::lock_library_writer();
            if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
            if (auto r = side->import_faces(library, f); !r) return err(ScanError::failure(r.error()));
        }
        // Each entry on its own: one that cannot be imported is named with its cause and
        // keeps neither its folder's other entries out nor its folder's time in.
        for (const auto& folder : pending_tags) {
            std::string failures;
            for (std::size_t i = folder.first; i < folder.end; ++i) {
                auto guard = db::lock_library_writer();
                if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
                if (auto r = side->import_auto_tags(library, auto_tags[i]); !r)
                    failures += (failures.empty() ? "" : "\n") + r.error();
            }
            if (!failures.empty()) {
                report.failures.push_back(FolderFailure{FolderFailure::Kind::sidecar, folder.path, failures});
                continue;
            }
            auto guard = db::lock_library_writer();
            if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
            if (auto r = store_sidecar_time(library, folder.folder_id, folder.sidecar_time); !r)
                return err(std::move(r).error());
        }
    } else {
        for (const auto& folder : pending_tags) {
            auto guard = db::lock_library_writer();
            if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
            if (auto r = store_sidecar_time(library, folder.folder_id, folder.sidecar_time); !r)
                return err(std::move(r).error());
        }
    }
    return report;
}

}  // namespace kestil::indexer
