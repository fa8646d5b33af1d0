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

// Lines for the page, one per entry of a folder's sidecar that was not taken as it is.
using Notes = std::vector<std::string>;

std::string edit_refused(const std::string& file_name, const std::string& why) {
    return i18n::tr("sidecar.edit_refused", {{"file", file_name}, {"error", why}});
}

// Applies one imported sidecar to its folder's rows; the face and auto-tag work is collected. An
// edit the edit commands would refuse is left out (the file gets none) and noted; the file's other
// annotations still go in.
ScanStatus apply_folder(store::scan::SidecarRows& s, const sidecar::FolderSidecarImport& f, SidecarSideImports* side,
                        std::vector<FaceImport>& faces, std::vector<AutoTagImport>& auto_tags, Notes& notes) {
    const auto id = f.folder_id;
    if (auto r = s.reset_user_data(id); !r) return err(db_error(r.error()));
    for (const auto& [name, why] : f.refused_edits) notes.push_back(edit_refused(name, why));
    for (const auto& e : f.file_states) {
        if (e.rating != 0)
            if (auto r = s.set_rating(id, e.file_name, static_cast<std::int64_t>(e.rating)); !r)
                return err(db_error(r.error()));
        for (const auto& t : e.tags)
            if (auto r = s.add_tag(id, e.file_name, t); !r) return err(db_error(r.error()));
        if (e.rotate != 0)
            if (auto r = s.set_rotation(id, e.file_name, static_cast<std::int64_t>(e.rotate)); !r)
                return err(db_error(r.error()));
        if (!e.edit) continue;
        if (auto why = side ? side->refuse_edit(*e.edit) : std::nullopt) {
            notes.push_back(edit_refused(e.file_name, *why));
            continue;
        }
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

// Tells the page of a folder's notes, if it has any.
void report_notes(SidecarImportReport& report, const std::string& folder, const Notes& notes) {
    if (notes.empty()) return;
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : "\n") + note;
    report.failures.push_back(FolderFailure{FolderFailure::Kind::sidecar_entries, folder, std::move(joined)});
}

// The faces of one folder, imported after the transaction.
struct PendingFaces {
    std::size_t folder = 0;          // its index among the imported folders
    std::size_t first = 0, end = 0;  // its entries in the face list
};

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
    std::vector<PendingFaces> pending_faces;
    // The notes of each folder, told to the page once its faces are in too.
    std::vector<Notes> notes(imported.size());
    {
        auto guard = db::lock_library_writer();
        if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
        db::Transaction tx(library);
        if (auto r = tx.begin(); !r) return err(db_error(r.error()));
        auto prepared = store::scan::SidecarRows::prepare(library);
        if (!prepared) return err(db_error(prepared.error()));
        std::optional<store::scan::SidecarRows> rows(std::move(*prepared));
        store::scan::SidecarRows& s = *rows;
        for (std::size_t index = 0; index < imported.size(); ++index) {
            const auto& f = imported[index];
            if (f.state == sidecar::SidecarImportState::Failed) {
                report.failures.push_back(FolderFailure{FolderFailure::Kind::sidecar, f.path, f.error->chain()});
                continue;
            }
            auto has_time = s.has_sidecar_time(f.folder_id);
            if (!has_time) return err(db_error(has_time.error()));
            const bool stored = *has_time;
            const std::size_t first_tag = auto_tags.size();
            const std::size_t first_face = faces.size();
            if (f.state == sidecar::SidecarImportState::Missing) {
                // The sidecar is gone: the library's copy of the user's data stays as it is.
                if (!stored) continue;
            } else {
                if (auto a = apply_folder(s, f, side, faces, auto_tags, notes[index]); !a)
                    return err(std::move(a).error());
                if (faces.size() > first_face) pending_faces.push_back({index, first_face, faces.size()});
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
        for (const auto& folder : pending_faces) {
            Notes& folder_notes = notes[folder.folder];
            for (std::size_t i = folder.first; i < folder.end; ++i) {
                auto guard = db::lock_library_writer();
                if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
                auto r = side->import_faces(library, faces[i]);
                if (!r) return err(ScanError::failure(r.error()));
                folder_notes.insert(folder_notes.end(), r->begin(), r->end());
            }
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
    for (std::size_t index = 0; index < imported.size(); ++index) report_notes(report, imported[index].path, notes[index]);
    return report;
}

}  // namespace kestil::indexer
