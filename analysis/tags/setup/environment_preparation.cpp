// The preparation of the Python environment, in its fixed order.
#include "analysis/tags/setup/environment_preparation.h"

#include <cstdlib>
#include <filesystem>

#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/model_setup.h"
#include "analysis/tags/setup/setup_step.h"
#include "analysis/tags/tag_files.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/os_error.h"

namespace kestil::tags {

namespace {

struct RequirementList {
    std::string path;
    std::string text;
};

Status save_marker(const AutoTagLayout& layout, const std::string& stamp) {
    if (auto saved = write_setup_text(layout.environment_marker, stamp); !saved)
        return err("dependency_setup_state_save_failed: " + saved.error());
    return {};
}

// What the environment's origin marker holds: the interpreter that made it and its version.
std::string environment_origin(const FoundInterpreter& python) {
    return "python=" + python.program + "\nversion=" + python.version + "\n";
}

// A finished environment has its interpreter, its pip, and the origin marker that is
// written only once both steps have succeeded; a stop or exit between them leaves none.
bool environment_finished(const AutoTagLayout& layout) {
    return is_regular_file(layout.interpreter) && is_regular_file(layout.pip) &&
           read_setup_text_or_none(layout.environment_origin).has_value();
}

// Makes the environment with the chosen interpreter, upgrades its pip, and records its origin.
Status create_environment(AutoTagRuntimeState& state, const PreparationSettings& settings,
                          const FoundInterpreter& python, std::string_view choice) {
    const AutoTagLayout& layout = state.layout;
    std::error_code ec;
    std::filesystem::remove_all(layout.runtime_dir, ec);
    if (ec) return err("auto_tag_environment_remove_failed: " + platform::os_error_text(ec.value()));
    std::vector<std::string> args = python.args;
    args.insert(args.end(), {"-m", "venv", "--system-site-packages", layout.runtime_dir});
    if (auto made = run_setup_step(state, python.program, args, kVenvLog, settings.step_environment, choice); !made)
        return made;
    set_prepare_stage(state, "pip_upgrade", 0, std::nullopt, std::nullopt);
    if (auto pip = run_setup_step(state, layout.interpreter, {"-m", "pip", "install", "--upgrade", "pip"}, kPipLog,
                                  settings.step_environment);
        !pip)
        return pip;
    if (auto saved = write_setup_text(layout.environment_origin, environment_origin(python)); !saved)
        return err("dependency_setup_state_save_failed: " + saved.error());
    return {};
}

// Keeps a finished environment made by the interpreter a search picks now; otherwise the
// environment (with its markers) is removed and made again. The search prefers an interpreter
// whose own packages satisfy `requirements`, the list the environment installs; the choice is
// named in the log (and at the head of the environment step's log when one is made).
Status ensure_environment(AutoTagRuntimeState& state, const PreparationSettings& settings,
                          const std::string& requirements) {
    const AutoTagLayout& layout = state.layout;
    const bool finished = environment_finished(layout);
    if (!finished) set_prepare_stage(state, "python_venv", 0, std::nullopt, std::nullopt);
    InterpreterSearch search = settings.interpreters;
    search.requirements = requirements;
    auto python = find_python_interpreter(search, state.stop_requested);
    if (!python) return err(python.error());
    const std::string choice = interpreter_choice_text(*python, file_name(requirements));
    diagnostic_line(choice);
    if (finished && read_setup_text_or_none(layout.environment_origin) == environment_origin(*python)) return {};
    if (finished) set_prepare_stage(state, "python_venv", 0, std::nullopt, std::nullopt);
    return create_environment(state, settings, *python, choice);
}

// After a failed CUDA step: the CPU list installed and its marker written; the CPU stamp.
Result<std::string> install_cpu_fallback(AutoTagRuntimeState& state, const PreparationSettings& settings,
                                         const RequirementList& cpu) {
    const AutoTagLayout& layout = state.layout;
    set_prepare_message(state, i18n::LocalText::of("autoTags.preparing"));
    if (auto installed = install_requirements(state, layout.interpreter, cpu.path, settings.step_environment);
        !installed)
        return err(installed.error());
    std::string stamp = environment_stamp(cpu.text, kFlavourCpu);
    if (auto saved = save_marker(layout, stamp); !saved) return err(saved.error());
    return stamp;
}

}  // namespace

PreparationSettings preparation_settings_from_environment() {
    PreparationSettings s;
    s.interpreters = interpreter_search_from_environment();
    s.gpu = gpu_probe_from_environment();
    if (const char* device = std::getenv(kDeviceVariable); device && is_valid_utf8(device)) s.device_setting = device;
    s.step_environment = {{"PYTHONUTF8", "1"}};
    return s;
}

Status prepare_auto_tag_environment(AutoTagRuntimeState& state, const PreparationSettings& settings) {
    const AutoTagLayout& layout = state.layout;
    if (!is_regular_file(layout.worker_script)) return err("auto-tag-error:worker_missing:" + layout.worker_script);
    std::error_code ec;
    std::filesystem::create_directories(layout.folder, ec);
    if (ec) return err("auto_tag_directory_create_failed: " + platform::os_error_text(ec.value()));

    auto cpu_text = read_setup_text(layout.requirements);
    if (!cpu_text) return err("auto_tag_dependency_list_read_failed: " + cpu_text.error());
    const RequirementList cpu{layout.requirements, std::move(cpu_text).value()};
    const std::optional<std::string> cuda_text = read_setup_text_or_none(layout.requirements_cuda);

    const std::string_view flavour = detect_environment_flavour(cuda_text.has_value(), settings.device_setting,
                                                                settings.gpu, state.stop_requested);
    const RequirementList list = flavour == kFlavourCuda ? RequirementList{layout.requirements_cuda, *cuda_text} : cpu;
    const std::string stamp = environment_stamp(list.text, flavour);

    if (auto environment = ensure_environment(state, settings, list.path); !environment) return environment;
    // Read after the environment step: a remade environment has lost its marker with it.
    const std::optional<std::string> marker = read_setup_text_or_none(layout.environment_marker);
    const bool legacy = flavour == kFlavourCpu && environment_stamp_matches(marker, list.text);
    const bool stamp_ready = (marker && *marker == stamp) || legacy;

    if (stamp_ready) {
        if (legacy) {
            if (auto saved = save_marker(layout, stamp); !saved) return saved;
        }
    } else {
        set_prepare_stage(state, "dependencies", 0, std::nullopt, std::nullopt);
        auto installed = install_requirements(state, layout.interpreter, list.path, settings.step_environment);
        if (installed) {
            if (auto saved = save_marker(layout, stamp); !saved) return saved;
        } else if (flavour == kFlavourCpu) {
            return installed;
        } else if (state.stop_requested.load()) {
            return err(kSetupCancelled);
        } else {
            auto cpu_stamp = install_cpu_fallback(state, settings, cpu);
            if (!cpu_stamp) return err(cpu_stamp.error());
            return run_model_setup_process(state, layout.interpreter, layout.model_dir, *cpu_stamp);
        }
    }

    if (state.stop_requested.load()) return err(kOperationCancelled);
    auto model = run_model_setup_process(state, layout.interpreter, layout.model_dir, stamp);
    if (model || flavour == kFlavourCpu || state.stop_requested.load()) return model;
    auto cpu_stamp = install_cpu_fallback(state, settings, cpu);
    if (!cpu_stamp) return err(cpu_stamp.error());
    auto second = run_model_setup_process(state, layout.interpreter, layout.model_dir, *cpu_stamp);
    if (second) return {};
    return err("cuda_setup_failed:" + model.error() + ";cpu_fallback_failed:" + second.error());
}

}  // namespace kestil::tags
