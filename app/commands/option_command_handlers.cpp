// The option commands: the dispatcher's handlers over the options subsystem.
#include "app/options/option_commands.h"

#include "analysis/faces/run/face_run_control.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/events/emit.h"
#include "app/services/face_runtime_live.h"
#include "library/db.h"

namespace kestil::app {
namespace {

// Serves the page's option commands over the live options in the application state. Handlers with
// arguments read them first and answer a reading error before any option is touched. Only
// set_app_options reaches other subsystems, and it does so through the callbacks that hooks_for
// gathers from the call.
shell::CommandReply reply_of(Result<std::string> r) {
    if (!r) return error_reply(std::move(r).error());
    return json_reply(std::move(r).value());
}

OptionCommandHooks hooks_for(CommandCall& call) {
    AppState& state = *call.state;
    OptionCommandHooks hooks;
    // The flag is loaded when the hook runs, not when it is built, so a shutdown that begins in
    // between is still seen.
    hooks.accepting_work = [flag = state.accepting_work] { return flag->load(); };
    // The result of the send is dropped: a failed event does not fail the command.
    hooks.emit_people_changed = [&events = call.services.events()] { (void)emit_flag_event(events, kPeopleChanged); };
    // Without a face service or its runtime this hook stays empty, so the code that receives the
    // hooks must allow for that.
    if (auto runtime = state.faces ? state.faces->face_runtime() : nullptr) {
        hooks.apply_face_options = [runtime](const AppOptions& saved) {
            faces::apply_face_options(runtime, face_option_values(saved));
        };
    }
    // Holds the state by reference, which works because the registered state is never replaced.
    hooks.load_roots = [&state]() -> Result<std::vector<RescanRoot>> {
        // An empty loader becomes an error result; calling an empty std::function would throw.
        if (!state.load_roots) return err("the roots cannot be read in this build");
        auto roots = state.load_roots(data_paths(state.data_dir));
        if (!roots) return err(std::move(roots).error());
        std::vector<RescanRoot> out;
        // Only the path and the policy of each root are carried over to the rescan.
        for (const auto& r : *roots) out.push_back({r.path, r.policy});
        return out;
    };
    hooks.request_scans = state.request_scans;
    return hooks;
}

}  // namespace

Status register_option_commands(CommandRegistry& registry) {
    if (auto r = registry.add("get_app_options", [](CommandCall& c) { return reply_of(get_app_options(c.state->options)); });
        !r)
        return r;
    if (auto r = registry.add("set_app_options",
                              [](CommandCall& c) {
                                  auto args = read_set_app_options_args(c.args.json());
                                  if (!args) return error_reply(std::move(args).error());
                                  return reply_of(set_app_options(c.state->options, hooks_for(c), *args));
                              });
        !r)
        return r;
    if (auto r = registry.add("set_thumbnail_label",
                              [](CommandCall& c) {
                                  auto args = read_set_thumbnail_label_args(c.args.json());
                                  if (!args) return error_reply(std::move(args).error());
                                  return reply_of(set_thumbnail_label(c.state->options, *args));
                              });
        !r)
        return r;
    return registry.add("set_media_sort", [](CommandCall& c) {
        auto args = read_set_media_sort_args(c.args.json());
        if (!args) return error_reply(std::move(args).error());
        return reply_of(set_media_sort(c.state->options, *args));
    });
}

}  // namespace kestil::app
