// The small glue commands.
#include "app/commands/inline_commands.h"

#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/events/emit.h"
#include "library/i18n.h"
#include "library/schema.h"

namespace kestil::app {

void note_library_interaction(InteractionClock& clock) {
    auto guard = clock.lock();
    if (!guard.poisoned()) *guard = std::chrono::steady_clock::now();
}

shell::CommandReply name_face_reply(const NameFaceOps& ops, EventHub& events, const std::string& data_dir,
                                    std::int64_t face_id, const std::string& name) {
    if (!ops.face_update_lock || !ops.writer_lock || !ops.name_face_as_new_person || !ops.sync_face_sidecar_for_face)
        return shell::CommandReply::error("`name_face` is not available in this build");
    auto face_guard = ops.face_update_lock->lock();
    if (face_guard.poisoned()) {
        face_guard.release();
        return shell::CommandReply::error(i18n::tr("app.face_lock_unavailable"));
    }
    const auto paths = db::data_paths(data_dir);
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return shell::CommandReply::error(conn.error().display());
    {
        auto writer = ops.writer_lock->lock();
        if (writer.poisoned()) {
            writer.release();
            return shell::CommandReply::error(i18n::tr("app.database_write_lock_failed"));
        }
        auto failed = ops.name_face_as_new_person(*conn, face_id, name);
        writer.release();
        if (failed) return shell::CommandReply::error(failed->display());
    }
    if (auto synced = ops.sync_face_sidecar_for_face(paths, face_id); !synced)
        return shell::CommandReply::error(synced.error());
    (void)emit_flag_event(events, kPeopleChanged);
    (void)emit_flag_event(events, kLibraryChanged);
    return shell::CommandReply::json("null");
}

Status register_inline_commands(CommandRegistry& registry) {
    return registry.add("notify_library_interaction", [](CommandCall& call) {
        note_library_interaction(*call.state->last_interaction);
        return null_reply();
    });
}

}  // namespace kestil::app
