// The updater inside the running application: its settings from the start's environment,
// its hooks into the event hub, the orderly shutdown and the exit, and the two start-up
// duties an update leaves behind (waiting for the old process's instance lock, clearing
// the old tree).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/data_dir.h"
#include "app/update/update_manager.h"
#include "common/result.h"

namespace kestil::app {

class AppServices;

// How long a program started by an update waits for the old one to let go of the data
// directory's instance lock.
inline constexpr std::chrono::milliseconds kAfterUpdateLockPatience{10000};
// How long the installation's exit waits, so that the reply to install_update reaches the
// page before the end of the event loop closes every connection.
inline constexpr std::chrono::milliseconds kInstallReplyGrace{500};

// The version this build reports and compares releases with.
std::string running_version();

// Defaults with the running version, then the environment (the test seams in test mode).
Result<update::UpdateSettings> update_settings_from_env(const EnvLookup& env, bool test_mode);

// Whether the process was started by an update of the program.
bool started_after_update(const std::vector<std::string>& args);

// The arguments a program started by an update gets: this process's own, without the
// after-update mark (the manager puts it in front again).
std::vector<std::string> arguments_for_new_version(const std::vector<std::string>& args);

// The manager with its hooks: events go to the hub; the install shutdown marks the
// shutdown record and starts the run through the services' shutdown control; the exit
// ends the shell's event loop a moment later (kInstallReplyGrace). `services` must
// outlive the manager.
std::shared_ptr<update::UpdateManager> make_update_manager(AppServices& services, update::UpdateSettings settings,
                                                           update::InstallEnvironment environment);

// Removes the staged and old trees an earlier update left beside the installation of
// `executable`; nothing for a tree that cannot update itself. Returns a line per leftover
// that could not be removed.
std::vector<std::string> clear_update_leftovers(const std::string& executable);

}  // namespace kestil::app
