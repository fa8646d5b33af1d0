// The lifecycle's page commands: the worker pause status and its two switches, and the
// shutdown status.
#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/core/shutdown_state.h"
#include "app/core/worker_pause.h"

namespace kestil::app {

namespace {

// Lets the page read and switch the worker pauses and read the shutdown status. Each switch passes
// the pause records, the event hub and the `paused` argument on, and pause_reply turns the result
// into JSON or an error. The two status reads give plain values, so their handlers write the JSON
// directly.
shell::CommandReply pause_reply(const Result<WorkerPauseStatus>& r) {
    if (!r) return error_reply(r.error());
    return json_reply(worker_pause_json(*r));
}

}  // namespace

Status register_lifecycle_commands(CommandRegistry& registry) {
    if (auto r = registry.add("worker_pause_status",
                              [](CommandCall& c) {
                                  return json_reply(worker_pause_json(
                                      worker_pause_status(c.state->pause_records(), c.services.events())));
                              });
        !r)
        return r;
    if (auto r = registry.add("set_import_paused",
                              [](CommandCall& c) {
                                  // Success carries a whole WorkerPauseStatus, written in the same
                                  // JSON form as the worker_pause_status reply, so the page can
                                  // read both alike.
                                  return pause_reply(set_import_paused(c.state->pause_records(), c.services.events(),
                                                                       c.args.boolean("paused")));
                              });
        !r)
        return r;
    if (auto r = registry.add("set_thumbnail_paused",
                              [](CommandCall& c) {
                                  return pause_reply(set_thumbnail_paused(c.state->pause_records(),
                                                                          c.services.events(), c.args.boolean("paused")));
                              });
        !r)
        return r;
    return registry.add("shutdown_status", [](CommandCall& c) {
        // The JSON is written from a snapshot, not from the shared status itself.
        return json_reply(shutdown_status_json(shutdown_status_snapshot(c.state->shutdown->status)));
    });
}

}  // namespace kestil::app
