// The small glue commands.
#include "app/commands/inline_commands.h"

#include "app/app_services.h"
#include "app/commands/register.h"
#include "app/events/emit.h"
#include "common/json_writer.h"
#include "library/i18n.h"
#include "library/schema.h"

namespace kestil::app {

void note_library_interaction(InteractionClock& clock) {
    auto guard = clock.lock();
    if (!guard.poisoned()) *guard = std::chrono::steady_clock::now();
}

Result<std::string> folder_manager_settings_json(const AppState& state) {
    if (!state.load_roots) return err("the roots cannot be read in this build");
    auto roots = state.load_roots(db::data_paths(state.data_dir));
    if (!roots) return err(std::move(roots).error());
    JsonWriter w;
    w.begin_array();
    for (const auto& r : *roots) w.begin_object().field("path", r.path).field("policy", word_of(r.policy)).end_object();
    w.end_array();
    return w.take();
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
    if (auto r = registry.add("notify_library_interaction",
                              [](CommandCall& call) {
                                  note_library_interaction(*call.state->last_interaction);
                                  return null_reply();
                              });
        !r)
        return r;
    return registry.add("folder_manager_settings", [](CommandCall& call) {
        auto settings = folder_manager_settings_json(*call.state);
        return settings ? json_reply(std::move(settings).value()) : error_reply(std::move(settings).error());
    });
}

}  // namespace kestil::app
