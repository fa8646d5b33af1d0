// Small synchronous commands that glue the page to other subsystems' services:
// notify_library_interaction and the body of name_face.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/events/event_hub.h"
#include "app/core/app_state.h"
#include "common/poison_mutex.h"
#include "library/db.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

// Stores now as the last library interaction; a poisoned lock stores nothing.
void note_library_interaction(InteractionClock& clock);

// The face services name_face calls; the faces subsystem supplies them when it
// registers the command.
struct NameFaceOps {
    PoisonLock* face_update_lock = nullptr;
    PoisonLock* writer_lock = &db::library_writer_lock();
    // Creates a new person named `name` from the face; the caller holds the writer
    // lock. Returns the error, or none on success.
    std::function<std::optional<db::LibraryDbError>(db::Connection&, std::int64_t face_id, const std::string& name)>
        name_face_as_new_person;
    // Rewrites the sidecar entry of the face's media; the error is a display text.
    std::function<Status(const db::DataPaths&, std::int64_t face_id)> sync_face_sidecar_for_face;
};

// Face update lock, then library.db, then the writer lock around the person write
// only; after the sidecar rewrite sends "people-changed" then "library-changed".
shell::CommandReply name_face_reply(const NameFaceOps& ops, EventHub& events, const std::string& data_dir,
                                    std::int64_t face_id, const std::string& name);

}  // namespace kestil::app
