// The update manager: the six operations over the slots, and the download thread.
#include "app/update/update_manager.h"

#include <cstdlib>

#include "app/update/package_signature.h"
#include "common/path_key.h"
#include "platform/archive/tar_unpack.h"
#include "platform/desktop/detached_spawn.h"
#include "platform/fs/tree_ops.h"
#include "platform/process/child_process.h"

namespace kestil::app::update {
namespace {

constexpr const char* kNoVerifiedUpdate = "There is no verified update available.";
constexpr const char* kNotReadyToDownload = "The update is not ready to download.";
constexpr const char* kNotReadyToInstall = "A verified update is not ready to install.";
constexpr const char* kPackageUnavailable = "The verified update package is unavailable.";
constexpr const char* kDescriptorUnavailable = "The verified update descriptor is unavailable.";
constexpr const char* kShutdownNotDone = "Application shutdown has not completed for update installation.";

// Hooks left empty get a harmless stand-in, so a partly wired manager refuses instead of crashing.
UpdateHooks with_defaults(UpdateHooks hooks) {
    if (!hooks.emit) hooks.emit = [](std::string_view, const std::string&) {};
    if (!hooks.begin_install_shutdown)
        hooks.begin_install_shutdown = []() -> Status { return err("The application cannot shut down for the update."); };
    if (!hooks.shutdown_ready_for_install) hooks.shutdown_ready_for_install = []() -> Result<bool> { return false; };
    if (!hooks.exit_process) hooks.exit_process = [](int code) { std::exit(code); };
    if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
    return hooks;
}

InstallEnvironment with_defaults(InstallEnvironment env) {
    // The system's functions only fill gaps, so a caller can replace a single one. The empty
    // argument list given here is never copied; env keeps its own program_args.
    auto system = system_install_environment({});
    if (!env.executable_path) env.executable_path = system.executable_path;
    if (!env.available_bytes) env.available_bytes = system.available_bytes;
    if (!env.can_write) env.can_write = system.can_write;
    if (!env.start_program) env.start_program = system.start_program;
    return env;
}

}  // namespace

InstallEnvironment system_install_environment(std::vector<std::string> program_args) {
    InstallEnvironment env;
    env.executable_path = []() -> Result<std::string> {
        if (auto exe = platform::current_executable_path()) return *exe;
        return err("the system does not tell the program's path");
    };
    env.available_bytes = [](const std::string& path) { return platform::available_bytes(path); };
    env.can_write = [](const std::string& dir) { return platform::can_write_dir(dir); };
    env.start_program = [](const std::string& program, const std::vector<std::string>& args) {
        // Long enough to see a program that cannot start at all.
        return platform::spawn_detached(program, args, std::chrono::milliseconds(300));
    };
    env.program_args = std::move(program_args);
    return env;
}

// The slots read the version from settings_, not from the parameter, which has been moved from by
// then. This relies on settings_ being declared before slots_ in the class.
UpdateManager::UpdateManager(UpdateSettings settings, UpdateHooks hooks, InstallEnvironment environment)
    : settings_(std::move(settings)),
      hooks_(with_defaults(std::move(hooks))),
      environment_(with_defaults(std::move(environment))),
      slots_(settings_.current_version) {}

// All tasks are aborted before the first join, so several downloads wind down together instead of
// one after another. The joins are required: destroying a std::thread that is still joinable
// terminates the process.
UpdateManager::~UpdateManager() {
    std::lock_guard lock(threads_mutex_);
    for (auto& w : workers_) w.task->abort();
    for (auto& w : workers_) w.thread.join();
}

// Takes the workers out of the list first, so the mutex is not held during a join that may last as
// long as the download. Nothing is aborted here; the call waits for the downloads to end by
// themselves.
void UpdateManager::wait_for_download() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(threads_mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
}

// Joins only workers whose task is marked finished, which run_download does as its last step, so
// the wait is short. Each start_download that gets past its checks calls this, which keeps ended
// threads from piling up.
void UpdateManager::reap_finished_threads() {
    std::lock_guard lock(threads_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->task->finished()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

UpdateStatus UpdateManager::status() {
    auto status = slots_.status->lock();
    if (status.poisoned()) return initial_update_status(settings_.current_version);
    return *status;
}

Result<UpdateStatus> UpdateManager::check(CheckKind kind) { return run_update_check(slots_, settings_, hooks_.now, kind); }

Status UpdateManager::start_download() {
    ReleaseDescriptor release;
    {
        auto descriptor = slots_.descriptor->lock();
        if (descriptor.poisoned()) return err(kPoisonedLockText);
        if (!*descriptor) return err(kNoVerifiedUpdate);
        release = **descriptor;
    }
    {
        auto status = slots_.status->lock();
        if (status.poisoned()) return err(kPoisonedLockText);
        // The test and the change to Downloading happen under one hold of the lock. Of two calls
        // arriving together, one sees Available and the other gets kNotReadyToDownload, so a
        // single offer does not start two downloads.
        if (status->phase != UpdatePhase::Available) return err(kNotReadyToDownload);
        status->phase = UpdatePhase::Downloading;
        status->downloaded_bytes = 0;
        status->total_bytes.reset();
        status->error.reset();
    }
    reap_finished_threads();
    auto task = std::make_shared<DownloadTask>();
    // The job has its own copies of the settings, release and hooks and shares ownership of the
    // slots, so the thread needs no pointer to the manager.
    DownloadJob job{settings_, std::move(release), slots_.status, slots_.package, task, hooks_.emit, hooks_.now};
    {
        std::lock_guard lock(threads_mutex_);
        workers_.push_back(Worker{task, std::thread([job = std::move(job)] { run_download(job); })});
    }
    auto slot = slots_.download_task->lock();
    if (slot.poisoned()) return err(kPoisonedLockText);  // the download runs on, out of cancel's reach
    *slot = task;
    return {};
}

// The order matters: the task is aborted first, so it can no longer store a package or change the
// status after the steps below have cleared them. With no task in the slot, the package and
// progress are still reset.
Status UpdateManager::cancel_download() {
    {
        auto slot = slots_.download_task->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        if (auto task = std::exchange(*slot, nullptr)) task->abort();
    }
    {
        auto package = slots_.package->lock();
        if (package.poisoned()) return err(kPoisonedLockText);
        package->reset();
    }
    auto status = slots_.status->lock();
    if (status.poisoned()) return err(kPoisonedLockText);
    // A known version means a release is still on offer, so the phase returns to Available and
    // start_download can run again without a new check. Without one it returns to Idle.
    status->phase = status->version ? UpdatePhase::Available : UpdatePhase::Idle;
    status->downloaded_bytes = 0;
    status->total_bytes.reset();
    return {};
}

Result<InstallTree> UpdateManager::installed_tree() {
    auto exe = environment_.executable_path();
    if (!exe) return err("Could not locate the installed app: " + exe.error());
    auto tree = locate_install_tree(*exe);
    if (!tree) return tree;
    // Both folders are tested because the new release is unpacked beside the installation and then
    // takes its place. The first one that fails is named in the reply.
    for (const auto& dir : {tree->parent, tree->root})
        if (!environment_.can_write(dir))
            return err("The folder " + dir +
                       " cannot be changed by this user, so the app cannot update itself. Update it the way it was "
                       "installed, or ask an administrator to.");
    return tree;
}

Status UpdateManager::prepare_install() {
    std::string version;
    {
        auto status = slots_.status->lock();
        if (status.poisoned()) return err(kPoisonedLockText);
        if (status->phase != UpdatePhase::Ready || !status->version) return err(kNotReadyToInstall);
        version = *status->version;
    }
    // Holding a shared pointer keeps the bytes alive through the unpacking even if cancel_download
    // empties the slot meanwhile, and the slot's lock is needed only for the moment of copying it.
    std::shared_ptr<const std::string> package;
    {
        auto slot = slots_.package->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        if (!*slot) return err(kPackageUnavailable);
        package = *slot;
    }
    auto tree = installed_tree();
    if (!tree) return err(tree.error());
    auto summary = archive::inspect_archive(*package);
    if (!summary) return err("The update package cannot be unpacked: " + summary.error());
    auto available = environment_.available_bytes(tree->parent);
    if (!available) return err("Could not check free disk space: " + available.error());
    // The archive's total is weighed against the free space of the parent folder before anything
    // is unpacked there.
    const SpaceNeed need = space_need(summary->total_bytes, *available);
    if (!need.enough) return err(space_message(need));
    {
        auto staged = staged_.lock();
        if (staged.poisoned()) return err(kPoisonedLockText);
        // An earlier staged tree is removed first, and its slot is emptied before the new
        // unpacking. If stage_release then fails, the slot is empty instead of naming a tree that
        // has gone.
        if (*staged) (void)platform::remove_tree(**staged);
        staged->reset();
        auto made = stage_release(*tree, *package, version);
        if (!made) return err(made.error());
        *staged = *made;
    }
    // Starts the shutdown only once a staged tree is recorded. If the hook fails, its error is the
    // reply and the tree stays recorded; the next prepare_install replaces it.
    return hooks_.begin_install_shutdown();
}

// Runs in two stages. The first only looks at the slots, so a call made before the shutdown has
// finished consumes nothing and can be repeated. The second takes the package and descriptor out,
// verifies them, swaps the trees and starts the new program.
Status UpdateManager::install() {
    auto ready = hooks_.shutdown_ready_for_install();
    if (!ready) return err(ready.error());
    bool has_package, has_descriptor;
    {
        auto slot = slots_.package->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        has_package = *slot != nullptr;
    }
    {
        auto slot = slots_.descriptor->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        has_descriptor = slot->has_value();
    }
    // These tests wait until both slots have been read, so a poisoned lock is reported ahead of an
    // unfinished shutdown, and the shutdown ahead of a missing package or descriptor.
    if (!*ready) return err(kShutdownNotDone);
    if (!has_package) return err(kPackageUnavailable);
    if (!has_descriptor) return err(kDescriptorUnavailable);

    std::shared_ptr<const std::string> package;
    {
        // From here the package belongs to this call: a second install finds the slot empty, and a
        // later failure does not put it back. The null test after it is needed because the lock
        // was released since the first look.
        auto slot = slots_.package->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        package = std::exchange(*slot, nullptr);
    }
    if (!package) return err(kPackageUnavailable);
    std::optional<ReleaseDescriptor> release;
    {
        auto slot = slots_.descriptor->lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        release = std::exchange(*slot, std::nullopt);
    }
    if (!release) return err(kDescriptorUnavailable);

    // The bytes are checked again right before use, now against the descriptor just taken from the
    // slot, not the copy the download was given.
    if (auto ok = verify_update_package(*package, release->signature, settings_.pubkey, release->version,
                                        settings_.require_signed_version);
        !ok)
        return ok;
    auto tree = installed_tree();
    if (!tree) return err(tree.error());
    std::string staged;
    {
        auto slot = staged_.lock();
        if (slot.poisoned()) return err(kPoisonedLockText);
        // The staged tree is reused only if it passes as complete for this release's version. The
        // slot is emptied either way, and without a usable tree the verified package is unpacked
        // again below.
        if (*slot && staged_tree_complete(*tree, **slot, release->version)) staged = **slot;
        slot->reset();
    }
    if (staged.empty()) {
        auto made = stage_release(*tree, *package, release->version);
        if (!made) return err(made.error());
        staged = *made;
    }
    // On success this yields the old tree, which swap_back needs if the new program does not
    // start. On failure the staged tree is removed, as its slot has already been emptied.
    auto old_tree = swap_in(*tree, staged);
    if (!old_tree) {
        (void)platform::remove_tree(staged);
        return err(old_tree.error());
    }
    std::vector<std::string> args{kAfterUpdateArgument};
    args.insert(args.end(), environment_.program_args.begin(), environment_.program_args.end());
    // After the swap, the path under the root leads to the new program. If it cannot start, the
    // old tree is put back and the reply joins the start error with the outcome of that step.
    if (auto started = environment_.start_program(join_path(tree->root, "bin/" + tree->program_name), args); !started) {
        auto back = swap_back(*tree, *old_tree);
        return err("The new version could not be started: " + started.error() +
                   (back ? std::string(" The installed version was kept.") : " " + back.error()));
    }
    // Reached only after the new program has started. The default hook calls std::exit and does
    // not come back; the return serves a hook that does.
    hooks_.exit_process(0);
    return {};
}

}  // namespace kestil::app::update
