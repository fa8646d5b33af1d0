// The folder-manager commands: the dispatcher's handlers over the roots and scan requests.
#include "app/commands/register.h"
#include "app/folders/folder_args.h"
#include "app/folders/folder_commands.h"
#include "app/core/app_state.h"

namespace kestil::app {
namespace {

// Connects the folder commands to the functions that carry them out. For commands with arguments,
// with_args builds a handler that reads the JSON, stops at a reading error, and otherwise runs the
// command on a FolderServices assembled from the call's state. reply_of then turns the outcome
// into a JSON or error reply. Registration ends at the first name the registry refuses.
shell::CommandReply reply_of(Result<std::string> r) {
    if (!r) return error_reply(std::move(r).error());
    return json_reply(std::move(r).value());
}

FolderServices folder_services(AppState& state) {
    // These pointers are dereferenced without a check, so they must be set before a command runs.
    return {state.data_dir, *state.accepting_work, *state.scanner_sender, *state.scan_requests,
            state.options.enabled_extensions};
}

// Reads the arguments with `read`, then runs `command` on them.
template <class Read, class Command>
CommandFn with_args(Read read, Command command) {
    // Both functions are captured by value because the handler outlives this call.
    return [read, command](CommandCall& call) {
        auto args = read(call.args.json());
        if (!args) return error_reply(std::move(args).error());
        return reply_of(command(folder_services(*call.state), *args));
    };
}

}  // namespace

Status register_folder_manager_commands(CommandRegistry& registry) {
    if (auto r = registry.add("add_folder", with_args(read_add_folder_args, add_folder)); !r) return r;
    if (auto r = registry.add("apply_folder_manager", with_args(read_apply_folder_manager_args, apply_folder_manager));
        !r)
        return r;
    if (auto r = registry.add("folder_manager_settings",
                              [](CommandCall& call) { return reply_of(folder_manager_settings(call.state->data_dir)); });
        !r)
        return r;
    if (auto r = registry.add("retry_setup_scans", with_args(read_retry_setup_scans_args, retry_setup_scans)); !r)
        return r;
    return registry.add("photo_ids_under_roots", with_args(read_photo_ids_under_roots_args, photo_ids_under_roots));
}

}  // namespace kestil::app
