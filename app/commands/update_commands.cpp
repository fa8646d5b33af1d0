// The updater's page commands: each forwards to the one update manager. The status,
// the download start and the cancel only touch the manager's slots and answer at once;
// the check waits on the network, the preparation unpacks the release beside the
// installation, and the installation swaps trees and starts the new program, so those
// three run on the blocking pool (the command table says which).
#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/update/update_manager.h"
#include "common/diagnostic_line.h"

namespace kestil::app {

namespace {

constexpr const char* kNoUpdater = "The updater is not available.";

shell::CommandReply done_reply(const Status& done) { return done ? null_reply() : error_reply(done.error()); }

// The manager is made with the runtime, so it is there for every command; the check keeps
// a hand-built dispatcher without one from crashing.
template <class F>
CommandFn with_updater(F body) {
    return [body](CommandCall& call) {
        update::UpdateManager* updater = call.services.updater();
        if (!updater) return error_reply(kNoUpdater);
        return body(*updater);
    };
}

}  // namespace

Status register_update_commands(CommandRegistry& registry) {
    struct Entry {
        std::string_view name;
        CommandFn run;
        NeedsState needs_state;
    };
    const Entry entries[] = {
        {"update_status", with_updater([](update::UpdateManager& u) {
             return json_reply(update::write_update_status(u.status()));
         }),
         NeedsState::No},
        {"check_update", [](CommandCall& call) {
             update::UpdateManager* u = call.services.updater();
             if (!u) return error_reply(kNoUpdater);
             const bool background = call.args.opt_boolean("silent").value_or(false);
             auto status = u->check(background ? update::CheckKind::Background : update::CheckKind::Asked);
             if (status) return json_reply(update::write_update_status(*status));
             // No page shows it; the log keeps it.
             if (background) diagnostic_line("[update] background check failed: " + status.error());
             return error_reply(status.error());
         },
         NeedsState::No},
        {"download_update", with_updater([](update::UpdateManager& u) { return done_reply(u.start_download()); }),
         NeedsState::No},
        {"cancel_update_download",
         with_updater([](update::UpdateManager& u) { return done_reply(u.cancel_download()); }), NeedsState::No},
        // These two start and read the orderly shutdown, which lives in the application state.
        {"prepare_update_install",
         with_updater([](update::UpdateManager& u) { return done_reply(u.prepare_install()); }), NeedsState::Yes},
        {"install_update", with_updater([](update::UpdateManager& u) { return done_reply(u.install()); }),
         NeedsState::Yes},
    };
    for (const auto& e : entries)
        if (auto r = registry.add(e.name, e.run, e.needs_state); !r) return r;
    return {};
}

}  // namespace kestil::app
