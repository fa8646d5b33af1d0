// The model set-up: the worker run once in prepare mode puts the pinned model into the
// model folder (or finds it there), tries it on the environment's device and reports the
// settings it will use. Its progress lines become the preparation's stages and messages;
// its report is checked against the environment's flavour and recorded in the
// model-ready marker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr const char* kModelSetupFailed = "model_setup_process_failed. Log: ";
inline constexpr const char* kModelResponseNotJson = "python_worker_response_not_json. Log: ";

// What one line of the prepare-mode worker means to the set-up.
struct SetupLine {
    enum class Kind { Progress, Error, Last } kind = Kind::Progress;
    std::string error;  // Kind::Error: the error code
};

// Applies one parsed line: a "stage" line is shown as the preparation's stage ("download"
// as "model_download"; "device_ready" and a line without a stage name change nothing) and,
// without a count, the stage's message; an "error" line gives the error code of its
// message; anything else is the worker's last line.
SetupLine apply_model_setup_line(AutoTagRuntimeState& state, const nlohmann::json& line);

// Runs the prepare-mode worker with `python` for the model folder and the environment
// stamp, follows its lines (each within an hour), waits for its exit (stoppable, every
// 100 ms), checks its report, writes the model-ready marker and sets the status device.
// Fails with "operation_cancelled" or "setup_cancelled" on a stop, the worker's start and
// wait errors, "python_worker_response_not_json. Log: …", the error code of an "error"
// line or of the report's message, "model_setup_process_failed. Log: …",
// "auto-tag-error:smoke_test_invalid" or "model_setup_state_save_failed: …".
Status run_model_setup_process(AutoTagRuntimeState& state, const std::string& python, const std::string& model_dir,
                               std::string_view stamp);

}  // namespace kestil::tags
