// The auto-tag commands of the page that this build answers.
#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "app/commands/register.h"
#include "app/state/app_state.h"

namespace kestil::app {

namespace {

// The status record the page polls. It never fails on account of the runtime: an unusable
// status lock gives the fallback record.
shell::CommandReply auto_tag_status(CommandCall& call) {
    auto runtime = call.state->auto_tags ? call.state->auto_tags->tag_runtime() : nullptr;
    if (!runtime) return error_reply(unavailable_text(call.command));
    return json_reply(tags::auto_tag_status_json(runtime->status()));
}

}  // namespace

Status register_auto_tag_commands(CommandRegistry& registry) { return registry.add("auto_tag_status", auto_tag_status); }

}  // namespace kestil::app
