// One set-up command (creating the environment, upgrading pip, installing requirements)
// run to its end with both output streams in its own log in the auto-tags folder. The
// child sits in the runtime's current_process slot, so the stop command and the shutdown
// can end it and its whole process group; the step watches the stop flag every 100 ms
// and has no overall time limit (an installation may take long, a stop ends it).
#pragma once

#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "common/result.h"
#include "platform/process/child_environment.h"

namespace kestil::tags {

inline constexpr const char* kVenvLog = "python-venv.log";
inline constexpr const char* kPipLog = "python-pip.log";
inline constexpr const char* kDependenciesLog = "python-dependencies.log";

inline constexpr const char* kSetupProcessExited = "setup_process_exited";
inline constexpr const char* kSetupStepFailed = "Python environment setup failed. See log: ";

// The stage a log name stands for: "python_venv", "pip_upgrade", else "dependencies".
const char* setup_step_stage(const std::string& log_name);

// Reports the stage, makes the log anew (beginning with `note` and a line feed when one is
// given), starts `program` (a path, or a name looked up in the absolute directories of PATH)
// with `args` and `env` applied, and waits for it.
// Fails with the step's texts: "setup_cancelled", "auto_tag_setup_log_create_failed: …",
// "auto_tag_setup_log_open_failed: …", program + "_launch_failed: …",
// "auto_tag_worker_state_lock_failed", "setup_process_exited",
// "setup_process_status_failed: …", or "Python environment setup failed. See log: " + log.
Status run_setup_step(AutoTagRuntimeState& state, const std::string& program, const std::vector<std::string>& args,
                      const std::string& log_name, const std::vector<platform::EnvChange>& env,
                      std::string_view note = {});

// `python -m pip install -r <list>` logged to python-dependencies.log.
Status install_requirements(AutoTagRuntimeState& state, const std::string& python, const std::string& requirements,
                            const std::vector<platform::EnvChange>& env);

}  // namespace kestil::tags
