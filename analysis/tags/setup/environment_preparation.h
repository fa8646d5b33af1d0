// Preparing automatic tagging: the worker never runs from a system interpreter but from a
// virtual environment in the data directory (auto-tags/runtime, made with
// --system-site-packages so that Debian's packages meet the worker's requirements; pip
// fetches what they do not). This builds or checks that environment, records which
// interpreter made it (the origin marker, written once its pip is in place) and what was
// installed (the environment marker), and hands over to the model set-up. A later run
// skips every step whose result still holds; an environment that was never finished, or
// that another interpreter made, is removed and made again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/setup/environment_flavour.h"
#include "analysis/tags/setup/python_interpreter.h"
#include "common/result.h"
#include "platform/process/child_environment.h"

namespace kestil::tags {

// What a preparation takes from the process: the interpreter search, the GPU probe,
// ORMELA_AUTO_TAG_DEVICE and the environment of the set-up steps. Tests build their own.
struct PreparationSettings {
    InterpreterSearch interpreters;
    GpuProbe gpu;
    std::optional<std::string> device_setting;  // none when unset or not UTF-8
    std::vector<platform::EnvChange> step_environment;
};

PreparationSettings preparation_settings_from_environment();

// Runs on the preparation thread. Success means the environment is ready and the model
// set-up succeeded; otherwise one error text (sorted into a message elsewhere).
Status prepare_auto_tag_environment(AutoTagRuntimeState& state, const PreparationSettings& settings);

}  // namespace kestil::tags
