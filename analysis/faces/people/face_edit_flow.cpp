// One flow for the four face edits; they differ in the store operation and in which photos'
// sidecars are rewritten.
#include "analysis/faces/people/face_edit_flow.h"

#include <functional>
#include <vector>

#include "analysis/faces/people/face_sidecar_sync.h"
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/face_update_lock.h"
#include "common/i18n.h"
#include "library/schema.h"

namespace kestil::people {

namespace {

using StoreEdit = std::function<db::SqlStatus(FaceStore&)>;
// Rewrites the sidecars after the edit; runs without the library writer lock.
using SidecarStep = std::function<Status(FaceStore&, const std::string& library_db)>;

// Takes the face update lock first and the writer lock inside it; code that needs both must keep
// this order or risk a deadlock. An error return means the edit did not go through, while a
// sidecar failure still returns events.
Result<FaceEditEvents> run_edit(const DataPaths& paths, const FaceEditLocks& locks, const StoreEdit& edit,
                                const SidecarStep& sidecars) {
    auto face_guard = locks.face_update->lock();
    if (face_guard.poisoned()) return err(face_lock_unavailable_error(std::move(face_guard)));
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    FaceStore store(*conn);
    {
        // This block bounds the writer lock: the edit commits inside it, and the closing brace
        // releases it before the slower sidecar work. The connection is opened earlier, so waiting
        // writers are not held up by that either.
        auto writer = locks.library_writer->lock();
        if (writer.poisoned()) {
            writer.release();
            return err(i18n::tr("app.database_write_lock_failed"));
        }
        if (auto changed = edit(store); !changed) return err(changed.error().text());
    }
    // Both events are asked for after every successful edit, even one that left the stored values
    // as they were.
    FaceEditEvents events{true, true, std::nullopt};
    // The face update lock is still held here, so no other holder of it can change faces between
    // the commit and the rewrite.
    if (auto written = sidecars(store, paths.library_db); !written)
        events.sidecar_warning = i18n::tr("app.face_save_failed", {{"error", written.error()}});
    return events;
}

// The id is captured by value because the step outlives this call. It finds the photo by face id
// and has no use for the store.
SidecarStep sidecar_of_face(std::int64_t face_id) {
    return [face_id](FaceStore&, const std::string& library_db) {
        return sync_face_sidecar_for_face(library_db, face_id);
    };
}

}  // namespace

// Only face_update needs setting, as library_writer has its default in the header. Both pointers
// are borrowed and must outlive the edit.
FaceEditLocks::FaceEditLocks() : face_update(&face_update_lock()) {}

Result<FaceEditEvents> name_person(const DataPaths& paths, std::int64_t person_id, std::string_view name,
                                   const FaceEditLocks& locks) {
    return run_edit(
        paths, locks, [&](FaceStore& s) { return s.rename_person(person_id, name); },
        [person_id](FaceStore& s, const std::string& library_db) -> Status {
            // A person may have faces in many photos, so the list is read from the store after the
            // rename. If that read fails, the name is already committed and the caller gets a
            // warning.
            auto media = s.media_of_person(person_id);
            if (!media) return err(media.error().text());
            return sync_face_sidecar(library_db, *media);
        });
}

Result<FaceEditEvents> name_face(const DataPaths& paths, std::int64_t face_id, std::string_view name,
                                 const FaceEditLocks& locks) {
    return run_edit(
        paths, locks, [&](FaceStore& s) { return s.name_face_as_new_person(face_id, name); }, sidecar_of_face(face_id));
}

Result<FaceEditEvents> ignore_face(const DataPaths& paths, std::int64_t face_id, bool ignored,
                                   const FaceEditLocks& locks) {
    return run_edit(
        paths, locks, [&](FaceStore& s) { return s.set_face_ignored(face_id, ignored); }, sidecar_of_face(face_id));
}

Result<FaceEditEvents> assign_face(const DataPaths& paths, std::int64_t face_id,
                                   std::optional<std::int64_t> person_id, const FaceEditLocks& locks) {
    // Without a person id the face is detached and only its former person's centroid is
    // recomputed. Either way just this face's photo gets its sidecar rewritten.
    return run_edit(
        paths, locks, [&](FaceStore& s) { return s.assign_face_to_person(face_id, person_id); },
        sidecar_of_face(face_id));
}

}  // namespace kestil::people
