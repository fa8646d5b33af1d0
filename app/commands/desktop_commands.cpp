// The commands that reach the desktop: the folder picker's listing, opening a photo or video with
// its default application, its Properties, and showing a managed folder in the file manager (with
// one of its files selected when the page names it). They
// only read, take no process-wide lock and keep working during the shutdown.
#include <exception>

#include "app/commands/register.h"
#include "app/core/app_state.h"
#include "app/folder_picker/folder_children.h"
#include "app/shell_open/shell_open.h"

namespace kestil::app {

namespace {

shell::CommandReply status_reply(const Status& s) { return s ? null_reply() : error_reply(s.error()); }

std::string library_db_of(const CommandCall& c) { return data_paths(c.state->data_dir).library_db; }

}  // namespace

Status register_desktop_commands(CommandRegistry& registry) {
    // The listing never fails the command: even a failure of the work itself is an error text in the reply.
    auto folder_children = [](CommandCall& c) {
        FolderChildrenReply reply;
        try {
            reply = list_folder_children(c.args.opt_text("path"));
        } catch (const std::exception& e) {
            reply = {{}, std::string("folder listing failed: ") + e.what()};
        }
        return json_reply(folder_children_json(reply));
    };
    if (auto r = registry.add("folder_children", folder_children, NeedsState::No); !r) return r;
    if (auto r = registry.add("open_media", [](CommandCall& c) {
            return status_reply(open_media(*c.state->desktop_opener, library_db_of(c), c.args.integer("id")));
        });
        !r)
        return r;
    if (auto r = registry.add("show_media_properties", [](CommandCall& c) {
            const auto id = c.args.integer("id");
            return status_reply(show_media_properties(*c.state->desktop_opener, library_db_of(c), id));
        });
        !r)
        return r;
    return registry.add("open_folder_in_explorer", [](CommandCall& c) {
        return status_reply(
            open_folder_in_explorer(*c.state->desktop_opener, library_db_of(c), c.args.integer("folderId"),
                                    c.args.opt_integer("mediaId")));
    });
}

}  // namespace kestil::app
