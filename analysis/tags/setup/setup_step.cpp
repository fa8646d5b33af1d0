// Running one set-up step.
#include "analysis/tags/setup/setup_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/python_interpreter.h"
#include "common/path_key.h"
#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/process/piped_child.h"

namespace kestil::tags {

namespace {

// Takes one external command from stage report to exit code: fresh log, program look-up, spawn,
// then a poll loop. The child moves into the state's current_process slot, so the loop keeps no
// handle of its own and takes the slot's lock for each look. Other holders of the state can
// therefore empty the slot between two looks. The stop flag is read before anything is touched and
// again on each pass.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

}  // namespace

const char* setup_step_stage(const std::string& log_name) {
    if (log_name == kPipLog) return "pip_upgrade";
    if (log_name == kVenvLog) return "python_venv";
    return "dependencies";
}

Status run_setup_step(AutoTagRuntimeState& state, const std::string& program, const std::vector<std::string>& args,
                      const std::string& log_name, const std::vector<platform::EnvChange>& env,
                      std::string_view note) {
    // A stop already requested returns here, before the stage changes or the log of an earlier run
    // is replaced.
    if (state.stop_requested.load()) return err(kSetupCancelled);
    const std::string log_path = join_path(state.layout.folder, log_name);
    set_prepare_stage(state, setup_step_stage(log_name), 0, std::nullopt, std::nullopt);

    auto log = platform::create_fresh_file(log_path);
    if (!log) return err("auto_tag_setup_log_create_failed: " + log.error());
    if (!note.empty()) {
        // Written before the spawn; the child's descriptors share this file's offset, so its
        // output follows the note.
        const std::string line = std::string(note) + "\n";
        if (auto written = platform::write_all(log->get(), line); !written)
            return err("auto_tag_setup_log_create_failed: " + written.error());
    }
    // A duplicate shares one file offset with the original, so stdout and stderr do not overwrite
    // each other. The minimum of 3 keeps it clear of the standard descriptors.
    platform::UniqueFd log_copy(::fcntl(log->get(), F_DUPFD_CLOEXEC, 3));
    if (!log_copy.valid()) return err("auto_tag_setup_log_open_failed: " + platform::os_error_text(errno));

    const char* path = std::getenv("PATH");
    auto resolved = resolve_program(program, path ? path : "");
    if (!resolved) return err(program + "_launch_failed: " + resolved.error());
    platform::PipedChildSpec spec;
    spec.program = *resolved;
    spec.args = args;
    spec.env = env;
    spec.in = platform::ChildStream::Null;
    spec.out = platform::ChildStream::Descriptor;
    spec.out_fd = log->get();
    spec.err = platform::ChildStream::Descriptor;
    spec.err_fd = log_copy.get();
    auto child = platform::PipedChild::spawn(spec);
    if (!child) return err(program + "_launch_failed: " + child.error());
    // The child has its own copies by now; the parent needs neither descriptor while it waits.
    log->reset();
    log_copy.reset();
    if (auto registered = register_current_process(state, std::move(*child)); !registered) return registered;

    for (;;) {
        // Tested before the slot, so a stop seen here reports kSetupCancelled even when the child
        // has already exited.
        if (state.stop_requested.load()) {
            end_current_process(state);
            return err(kSetupCancelled);
        }
        {
            // The lock ends with this block, leaving the slot free during the sleep.
            auto slot = state.current_process.lock();
            if (slot.poisoned()) return err(kWorkerStateLockFailed);
            if (!slot->has_value()) return err(kSetupProcessExited);
            auto exited = (*slot)->try_wait();
            if (!exited) return err("setup_process_status_failed: " + exited.error());
            // The outer result says whether the query worked; the inner optional stays empty while
            // the child runs.
            if (exited->has_value()) {
                const std::uint32_t exit_code = **exited;
                // Emptied before the code is judged, so a finished child leaves the slot on
                // success and failure alike.
                slot->reset();
                if (exit_code == 0) return {};
                return err(kSetupStepFailed + log_path);
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

Status install_requirements(AutoTagRuntimeState& state, const std::string& python, const std::string& requirements,
                            const std::vector<platform::EnvChange>& env) {
    return run_setup_step(state, python, {"-m", "pip", "install", "-r", requirements}, kDependenciesLog, env);
}

}  // namespace kestil::tags
