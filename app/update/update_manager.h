// The updater as one object: its status and slots, and the six operations behind the
// page's update commands. Everything it needs from the rest of the application comes
// in through UpdateHooks and InstallEnvironment, so the wiring only forwards calls:
//
//   update_status          -> status()            (synchronous)
//   check_update           -> check()             (blocking network: run as a blocking job)
//   download_update        -> start_download()    (starts a thread, returns at once)
//   cancel_update_download -> cancel_download()   (synchronous)
//   prepare_update_install -> prepare_install()   (unpacks beside the installation; blocking job)
//   install_update         -> install()           (after the shutdown: swap, start, exit)
//
// Errors are the fixed English texts the page shows as they are. The download thread
// is the only thread the manager starts; the destructor aborts and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/update/install_tree.h"
#include "app/update/update_check.h"
#include "app/update/update_download.h"
#include "app/update/update_settings.h"
#include "app/update/update_slots.h"
#include "common/poison_mutex.h"
#include "common/result.h"

namespace kestil::app::update {

// The argument the new program is started with after an update: its start-up waits for
// the old process to let go of the instance lock, and then clears the old tree.
inline constexpr const char* kAfterUpdateArgument = "--after-update";

struct UpdateHooks {
    // Sends an event to every window; failures are ignored ("update-progress", "update-status").
    EventSender emit;
    // Marks the coming shutdown as one that ends in an installation and starts it
    // (a run already under way sees the mark when it ends).
    std::function<Status()> begin_install_shutdown;
    // Whether the last shutdown run finished and was marked for installation; an
    // error (a poisoned lock) is replied as it is.
    std::function<Result<bool>()> shutdown_ready_for_install;
    // Ends the process once the new version runs.
    std::function<void(int exit_code)> exit_process;
    SteadyNow now = [] { return std::chrono::steady_clock::now(); };
};

struct InstallEnvironment {
    // The running executable; errors are the system's text.
    std::function<Result<std::string>()> executable_path;
    std::function<Result<std::uint64_t>(const std::string& path)> available_bytes;
    // Whether this user may create and rename entries in a folder.
    std::function<bool(const std::string& dir)> can_write;
    // Starts the new program detached; fails when it cannot start or ends at once with an error.
    std::function<Status(const std::string& program, const std::vector<std::string>& args)> start_program;
    // Arguments for the new program (kAfterUpdateArgument is added in front).
    std::vector<std::string> program_args;
};

// The real system: /proc/self/exe, statvfs, faccessat, a detached start.
InstallEnvironment system_install_environment(std::vector<std::string> program_args);

class UpdateManager {
public:
    UpdateManager(UpdateSettings settings, UpdateHooks hooks, InstallEnvironment environment);
    ~UpdateManager();
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // The current status; the initial one when its lock is poisoned.
    UpdateStatus status();
    Result<UpdateStatus> check(CheckKind kind = CheckKind::Asked);
    Status start_download();
    Status cancel_download();
    Status prepare_install();
    // On success the new version has started and exit_process(0) has been called.
    Status install();

    const UpdateSettings& settings() const { return settings_; }
    // The shared slots, for the download thread and for tests.
    UpdateSlots& slots() { return slots_; }
    // Blocks until the download thread (if any) has ended; for tests and shutdown.
    void wait_for_download();

private:
    Result<InstallTree> installed_tree();
    void reap_finished_threads();

    const UpdateSettings settings_;
    const UpdateHooks hooks_;
    const InstallEnvironment environment_;
    UpdateSlots slots_;
    // The release unpacked beside the installation by prepare_install.
    PoisonMutex<std::optional<std::string>> staged_;

    std::mutex threads_mutex_;
    struct Worker {
        std::shared_ptr<DownloadTask> task;
        std::thread thread;
    };
    std::vector<Worker> workers_;
};

}  // namespace kestil::app::update
