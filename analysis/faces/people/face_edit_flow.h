// The four face edits as the page's commands run them: under the face update lock, open library.db,
// change it under the library writer lock, rewrite the sidecars of the photos concerned after that
// lock is released, then give the face update lock back. Nothing is emitted here: on success the
// caller sends the events named in the result, after every lock is released, so a slow page never
// holds up a writer.
//
// Once the database change has committed the edit has happened: a sidecar that cannot be written
// then makes a warning, not a failure, so the page refreshes and a retry of "name this face" cannot
// make a second person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::people {

// The change events a face edit asks for, to be sent in this order: "people-changed", then
// "library-changed".
struct FaceEditEvents {
    bool people_changed = false;
    bool library_changed = false;
    // "app.face_save_failed" with the sidecar writer's message, when the sidecars could not be written.
    std::optional<std::string> sidecar_warning;
};

// The two locks of an edit; tests give their own.
struct FaceEditLocks {
    PoisonLock* face_update;  // defaults to face_update_lock()
    PoisonLock* library_writer = &db::library_writer_lock();
    FaceEditLocks();
};

// Failures are display texts: "app.face_lock_unavailable" and "app.database_write_lock_failed" in the
// process locale, or the database error's text; nothing has changed then.
Result<FaceEditEvents> name_person(const DataPaths& paths, std::int64_t person_id, std::string_view name,
                                   const FaceEditLocks& locks = {});
Result<FaceEditEvents> name_face(const DataPaths& paths, std::int64_t face_id, std::string_view name,
                                 const FaceEditLocks& locks = {});
Result<FaceEditEvents> ignore_face(const DataPaths& paths, std::int64_t face_id, bool ignored,
                                   const FaceEditLocks& locks = {});
Result<FaceEditEvents> assign_face(const DataPaths& paths, std::int64_t face_id,
                                   std::optional<std::int64_t> person_id, const FaceEditLocks& locks = {});

}  // namespace kestil::people
