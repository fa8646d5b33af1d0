// sync_sidecar_into_db: every sidecar read first, then one transaction for the user columns and
// tags of all folders, then the face and automatic-tag imports one by one.
#include "indexer/scan/scan_sidecar_import.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "library/db.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "userdata/sidecar/import.h"

namespace kestil::indexer {

namespace {

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

struct Statements {
    db::Statement stored_time, reset, rotate, edit, rating, untag, tag, set_time, identity, media_id;
};

db::SqlResult<Statements> prepare_all(db::Connection& c) {
    Statements s;
    const std::pair<db::Statement*, const char*> list[] = {
        {&s.stored_time, store::folders::sql::kSidecarTimeOfFolder},
        {&s.reset,
         store::media::sql::kResetUserDataOfFolder},
        {&s.rotate, store::media::sql::kSetRotationByName},
        {&s.edit, store::media::sql::kSetEditByName},
        {&s.rating, store::media::sql::kSetRatingByName},
        {&s.untag, store::media::sql::kDeleteTagsOfFolder},
        {&s.tag,
         store::media::sql::kAddTagByName},
        {&s.set_time, store::folders::sql::kSetSidecarTime},
        {&s.identity,
         store::media::sql::kIdentityByName},
        {&s.media_id, store::media::sql::kMediaIdByName},
    };
    for (const auto& [target, sql] : list) {
        auto p = c.prepare(sql);
        if (!p) return err(p.error());
        *target = std::move(p).value();
    }
    return s;
}

db::SqlStatus run(db::Statement& st) {
    auto r = st.run();
    st.reset();
    return r;
}

// Applies one imported sidecar to its folder's rows; the face and auto-tag work is collected.
ScanStatus apply_folder(Statements& s, const sidecar::FolderSidecarImport& f, std::vector<FaceImport>& faces,
                        std::vector<AutoTagImport>& auto_tags) {
    const auto id = f.folder_id;
    s.reset.bind(1, id);
    if (auto r = run(s.reset); !r) return err(db_error(r.error()));
    s.untag.bind(1, id);
    if (auto r = run(s.untag); !r) return err(db_error(r.error()));
    for (const auto& e : f.file_states) {
        if (e.rating != 0) {
            s.rating.bind(1, id).bind(2, e.file_name).bind(3, static_cast<std::int64_t>(e.rating));
            if (auto r = run(s.rating); !r) return err(db_error(r.error()));
        }
        for (const auto& t : e.tags) {
            s.tag.bind(1, id).bind(2, e.file_name).bind(3, t);
            if (auto r = run(s.tag); !r) return err(db_error(r.error()));
        }
        if (e.rotate != 0) {
            s.rotate.bind(1, id).bind(2, e.file_name).bind(3, static_cast<std::int64_t>(e.rotate));
            if (auto r = run(s.rotate); !r) return err(db_error(r.error()));
        }
        if (e.edit) {
            s.edit.bind(1, id).bind(2, e.file_name).bind(3, *e.edit);
            if (auto r = run(s.edit); !r) return err(db_error(r.error()));
        }
    }
    for (const auto& [name, scan] : f.face_scans) {
        if (scan.model_rev != 1) continue;
        s.identity.bind(1, id).bind(2, name);
        auto step = s.identity.step();
        if (!step) {
            s.identity.reset();
            return err(db_error(step.error()));
        }
        if (*step == db::Step::Row && s.identity.column_int(1) == scan.size &&
            s.identity.column_int(2) == scan.mtime_ns)
            faces.push_back(FaceImport{s.identity.column_int(0), join_path(f.path, name), scan});
        s.identity.reset();
    }
    for (const auto& [name, snapshot] : f.auto_tags) {
        s.media_id.bind(1, id).bind(2, name);
        auto step = s.media_id.step();
        if (!step) {
            s.media_id.reset();
            return err(db_error(step.error()));
        }
        if (*step == db::Step::Row) auto_tags.push_back(AutoTagImport{s.media_id.column_int(0), snapshot, name});
        s.media_id.reset();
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
    auto st = library.prepare(store::folders::sql::kSetSidecarTime);
    if (!st) return err(db_error(st.error()));
    st->bind(1, folder_id).bind(2, time);
    if (auto r = st->run(); !r) return err(db_error(r.error()));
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
        auto prepared = prepare_all(library);
        if (!prepared) return err(db_error(prepared.error()));
        Statements& s = *prepared;
        for (const auto& f : imported) {
            if (f.state == sidecar::SidecarImportState::Failed) {
                report.failures.push_back(FolderFailure{FolderFailure::Kind::sidecar, f.path, f.error->chain()});
                continue;
            }
            s.stored_time.bind(1, f.folder_id);
            auto step = s.stored_time.step();
            if (!step) return err(db_error(step.error()));
            const bool stored = *step == db::Step::Row && !s.stored_time.is_null(0);
            s.stored_time.reset();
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
            s.set_time.bind(1, f.folder_id);
            if (f.state == sidecar::SidecarImportState::Imported && f.sidecar_mtime) s.set_time.bind(2, *f.sidecar_mtime);
            else s.set_time.bind_null(2);
            if (auto r = run(s.set_time); !r) return err(db_error(r.error()));
        }
        prepared = db::SqlResult<Statements>(Statements{});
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
