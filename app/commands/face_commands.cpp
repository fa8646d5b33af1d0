// The face and people commands: the status and run control of face recognition, the people and
// faces listings, and the four edits. They run on the dispatcher's thread; a run is a thread of its own.
#include "analysis/faces/people/face_edit_flow.h"
#include "analysis/faces/people/face_listing.h"
#include "analysis/faces/people/face_listing_json.h"
#include "analysis/faces/run/face_run_control.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/events/emit.h"
#include "common/json_writer.h"

namespace kestil::app {

namespace {

// Serves the face and people commands by two routes. Status, start and stop need the shared
// FaceRuntime and answer with the "unavailable" text when there is none. Listings and edits work
// from the data paths alone, without a runtime, and the edits all end in edit_reply, which turns
// their result into events and a reply. Options are copied under their lock first, so no handler
// holds that lock during a query or a scan start.
std::shared_ptr<faces::FaceRuntime> runtime_of(const CommandCall& call) {
    return call.state->faces ? call.state->faces->face_runtime() : nullptr;
}

// Gives the caller a private snapshot: the lock ends with this function, and later option changes
// do not reach a command that has already copied them. A poisoned lock gives an error instead of
// options.
Result<AppOptions> options_copy(CommandCall& call) {
    auto live = call.state->options.live.lock();
    if (live.poisoned()) {
        live.release();
        return err(kPoisonedLockText);
    }
    return copy_app_options(*live);
}

DataPaths paths_of(const CommandCall& call) { return data_paths(call.state->data_dir); }

shell::CommandReply face_status(CommandCall& call) {
    auto runtime = runtime_of(call);
    if (!runtime) return error_reply(unavailable_text(call.command));
    return json_reply(faces::face_status_json(faces::face_status_now(*runtime)));
}

shell::CommandReply start_face_scan(CommandCall& call) {
    auto runtime = runtime_of(call);
    if (!runtime) return error_reply(unavailable_text(call.command));
    // The options are read at each start, so a changed setting counts from the next start on. The
    // enabled flag is passed on rather than tested here, which leaves the decision to
    // start_face_scan.
    auto options = options_copy(call);
    if (!options) return error_reply(options.error());
    if (auto started = faces::start_face_scan(runtime, options->face_detection_enabled); !started)
        return error_reply(started.error());
    return null_reply();
}

shell::CommandReply stop_face_scan(CommandCall& call) {
    auto runtime = runtime_of(call);
    if (!runtime) return error_reply(unavailable_text(call.command));
    // The reply carries no run state; face_status is the command that reports it.
    faces::stop_face_scan(*runtime);
    return null_reply();
}

shell::CommandReply list_people(CommandCall& call) {
    // There is no runtime check here, so the people already in the library can be listed even when
    // face recognition is unavailable.
    auto rows = people::query_people(paths_of(call).library_db);
    if (!rows) return error_reply(rows.error());
    return json_reply(people::people_reply_json(*rows));
}

shell::CommandReply list_face_failures(CommandCall& call) {
    auto rows = people::query_failed_face_media(paths_of(call).library_db);
    if (!rows) return error_reply(rows.error());
    return json_reply(people::failed_faces_reply_json(*rows));
}

// An absent argument stays nullopt and is not turned into 0, so the query can tell "no limit
// given" from a limit of 0.
std::optional<std::uint32_t> opt_u32(const Args& args, std::string_view key) {
    auto v = args.opt_integer(key);  // the dispatcher has checked the range
    if (!v) return std::nullopt;
    // The cast relies on the range check: an unchecked -1 would become 4294967295.
    return static_cast<std::uint32_t>(*v);
}

shell::CommandReply list_faces(CommandCall& call) {
    people::FaceListArgs args;
    args.person_id = call.args.opt_integer("personId");
    args.include_ignored = call.args.boolean("includeIgnored");
    args.limit = opt_u32(call.args, "limit");
    args.offset = opt_u32(call.args, "offset");
    auto options = options_copy(call);
    if (!options) return error_reply(options.error());
    // The on/off setting and the threshold setting are merged into one value here, so the query
    // needs no knowledge of the options.
    const auto threshold =
        people::listing_suggestion_threshold(options->face_suggestions_enabled, options->face_suggestion_threshold);
    auto rows = people::query_face_list(paths_of(call).library_db, args, threshold);
    if (!rows) return error_reply(rows.error());
    return json_reply(people::faces_reply_json(*rows));
}

// The edit's events leave after every lock is given back. A database change whose sidecar could
// not be written is a success that carries the warning: {"warning": text}.
shell::CommandReply edit_reply(CommandCall& call, Result<people::FaceEditEvents> edit) {
    // A failed edit returns before any event is sent, so the page does not reload for it.
    if (!edit) return error_reply(std::move(edit).error());
    EventHub& events = call.services.events();
    // The two flags are independent, and one edit can send both events. A failed send is ignored
    // because the edit is already done and its reply must still say so.
    if (edit->people_changed) (void)emit_flag_event(events, kPeopleChanged);
    if (edit->library_changed) (void)emit_flag_event(events, kLibraryChanged);
    if (!edit->sidecar_warning) return null_reply();
    JsonWriter w;
    w.begin_object().field("warning", *edit->sidecar_warning).end_object();
    return json_reply(w.take());
}

shell::CommandReply name_person(CommandCall& call) {
    // The edit runs to its end as an argument, before edit_reply is entered; the other edit
    // commands follow the same pattern.
    return edit_reply(call, people::name_person(paths_of(call), call.args.integer("personId"), call.args.text("name")));
}

shell::CommandReply name_face(CommandCall& call) {
    return edit_reply(call, people::name_face(paths_of(call), call.args.integer("faceId"), call.args.text("name")));
}

shell::CommandReply ignore_face(CommandCall& call) {
    return edit_reply(call,
                      people::ignore_face(paths_of(call), call.args.integer("faceId"), call.args.boolean("ignored")));
}

shell::CommandReply assign_face(CommandCall& call) {
    // A missing personId is passed on as nullopt rather than refused here.
    return edit_reply(
        call, people::assign_face(paths_of(call), call.args.integer("faceId"), call.args.opt_integer("personId")));
}

}  // namespace

Status register_face_commands(CommandRegistry& registry) {
    // A new command needs a row here as well as its handler. These handlers use call.state, so the
    // rows rely on the default state requirement of add.
    const std::pair<std::string_view, CommandFn> commands[] = {
        {"face_status", face_status}, {"start_face_scan", start_face_scan}, {"stop_face_scan", stop_face_scan},
        {"list_people", list_people}, {"list_faces", list_faces},           {"name_person", name_person},
        {"name_face", name_face},     {"ignore_face", ignore_face},         {"assign_face", assign_face},
        {"list_face_failures", list_face_failures},
    };
    // Registration stops at the first name the registry refuses and returns that error.
    for (const auto& [name, run] : commands)
        if (auto r = registry.add(name, run); !r) return r;
    return {};
}

}  // namespace kestil::app
