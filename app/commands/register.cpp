// The handler table of this build.
#include "app/commands/register.h"

namespace kestil::app {

// Builds the whole command table or returns an error in its place. Each step adds one subsystem's
// handlers to the same registry, and the first failing step ends the build.
Result<CommandRegistry> build_command_registry() {
    CommandRegistry registry;
    // One line per subsystem, so adding one touches one line.
    const std::initializer_list<Status (*)(CommandRegistry&)> steps = {
        register_shell_commands,
        register_diagnostic_commands,
        register_inline_commands,
        register_folder_manager_commands,
        register_option_commands,
        register_video_commands,
        register_user_data_commands,
        register_desktop_commands,
        register_lifecycle_commands,
        register_browse_commands,
        register_thumbnail_commands,
        register_duplicate_review_commands,
        register_duplicate_action_commands,
        register_auto_tag_commands,
        register_face_commands,
        register_auto_tag_store_commands,
        register_edit_commands,
        register_export_commands,
        register_update_commands,
        register_fast_index_commands,
        register_unavailable_commands,
    };
    for (auto step : steps) {
        if (auto r = step(registry); !r) return err(r.error());
    }
    // Has to follow the steps, since a name counts as missing until its handler is added. With
    // grid and export left over, the text reads "page commands without a handler: grid export".
    if (auto missing = registry.missing(); !missing.empty()) {
        std::string text = "page commands without a handler:";
        for (auto name : missing) text.append(" ").append(name);
        return err(std::move(text));
    }
    return registry;
}

}  // namespace kestil::app
