// The auto-tag commands of the page that this build answers.
#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/control/scan_start.h"
#include "analysis/tags/setup/model_preparation.h"
#include "app/commands/register.h"
#include "app/core/app_state.h"

namespace kestil::app {

namespace {

// The status record the page polls. It never fails on account of the runtime: an unusable
// status lock gives the fallback record.
shell::CommandReply auto_tag_status(CommandCall& call) {
    auto runtime = call.state->auto_tags ? call.state->auto_tags->tag_runtime() : nullptr;
    if (!runtime) return error_reply(unavailable_text(call.command));
    return json_reply(tags::auto_tag_status_json(runtime->status()));
}

// Starts the preparation of the environment and the model on a thread of its own and
// replies at once; the page follows it through auto_tag_status.
shell::CommandReply prepare_auto_tag_model(CommandCall& call) {
    auto runtime = call.state->auto_tags ? call.state->auto_tags->tag_runtime() : nullptr;
    if (!runtime) return error_reply(unavailable_text(call.command));
    const tags::AutoTagLayout& layout = runtime->state()->layout;
    auto refusal = tags::begin_auto_tag_prepare(runtime, tags::preparation_settings_from_environment(),
                                                tags::queued_scan_starter(tags::scan_settings_from_environment(layout)));
    if (refusal) return error_reply(std::move(*refusal));
    return null_reply();
}

// Scans the photos for concept tags on a thread of its own, or queues them while the model is
// being prepared; replies at once.
shell::CommandReply start_auto_tag_scan(CommandCall& call) {
    auto runtime = call.state->auto_tags ? call.state->auto_tags->tag_runtime() : nullptr;
    if (!runtime) return error_reply(unavailable_text(call.command));
    auto refusal = tags::queue_auto_tag_scan(runtime, call.args.integers("ids"),
                                             tags::scan_settings_from_environment(runtime->state()->layout));
    if (refusal) return error_reply(std::move(*refusal));
    return null_reply();
}

// Asks whatever runs (a preparation, a scan or a search) to stop and ends its child process.
shell::CommandReply stop_auto_tag_scan(CommandCall& call) {
    auto runtime = call.state->auto_tags ? call.state->auto_tags->tag_runtime() : nullptr;
    if (runtime) tags::request_auto_tag_stop(*runtime->state());
    return null_reply();
}

}  // namespace

Status register_auto_tag_commands(CommandRegistry& registry) {
    if (auto r = registry.add("auto_tag_status", auto_tag_status); !r) return r;
    if (auto r = registry.add("start_auto_tag_scan", start_auto_tag_scan); !r) return r;
    if (auto r = registry.add("stop_auto_tag_scan", stop_auto_tag_scan); !r) return r;
    return registry.add("prepare_auto_tag_model", prepare_auto_tag_model);
}

}  // namespace kestil::app
