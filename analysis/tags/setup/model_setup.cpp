// Following the prepare-mode worker.
#include "analysis/tags/setup/model_setup.h"

#include <thread>

#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/worker_lines.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_session.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/model_ready_marker.h"
#include "analysis/tags/tag_files.h"
#include "common/i18n.h"
#include "platform/shell/json_depth.h"

namespace kestil::tags {

namespace {

// Starts the worker in prepare mode, turns the JSON lines it sends into shown progress, and
// records success only after the worker has both reported and exited well. run_model_setup_process
// drives it: each line is parsed and handed to apply_model_setup_line, whose SetupLine tells it to
// read on, fail or leave the loop. wait_model_setup_exit then takes the exit code from the process
// slot in AutoTagRuntimeState, the state through which stops, stages and messages pass too. The
// last line is held until the exit code is known, so a worker that reports and then fails writes
// no marker.
constexpr auto kExitPoll = std::chrono::milliseconds(100);
constexpr std::size_t kMaxLineDepth = 64;

// Takes the stage name as the worker sent it, so "download" is matched here and not the
// "model_download" given to the state. A stage that is not listed gets the general set-up message.
const char* stage_message_key(const std::string& stage) {
    if (stage == "download") return "autoTags.downloadingModel";
    if (stage == "smoke_test") return "autoTags.testingModel";
    return "autoTags.settingUpModel";
}

// After the last line: the worker's exit code, or "setup_cancelled" once a stop comes.
Result<std::uint32_t> wait_model_setup_exit(AutoTagRuntimeState& state) {
    for (;;) {
        if (state.stop_requested.load()) {
            end_current_process(state);
            return err(kSetupCancelled);
        }
        {
            // The lock lasts only for this block, so it is not held during the sleep and other
            // users of the slot can take it between two polls.
            auto slot = state.current_process.lock();
            if (!slot.poisoned() && slot->has_value()) {
                auto exited = (*slot)->try_wait();
                if (exited && exited->has_value()) {
                    // The code is copied before the slot is emptied, so the slot does not go on
                    // holding a finished process.
                    const std::uint32_t code = **exited;
                    slot->reset();
                    return code;
                }
            }
        }
        std::this_thread::sleep_for(kExitPoll);
    }
}

}  // namespace

SetupLine apply_model_setup_line(AutoTagRuntimeState& state, const nlohmann::json& line) {
    // Valid JSON that is not an object, such as 3 or [], also ends the reading; it is judged by
    // check_prepared_report once the exit code is 0.
    if (!line.is_object()) return {SetupLine::Kind::Last, {}};
    auto type = line.find("type");
    const bool typed = type != line.end() && type->is_string();
    if (typed && *type == "stage") {
        auto stage = line.find("stage");
        // An empty SetupLine has the kind Progress, so the caller simply reads the next line.
        if (stage == line.end() || !stage->is_string()) return {};
        const std::string sent = stage->get<std::string>();
        if (sent == "device_ready") return {};
        const std::string name = sent == "download" ? "model_download" : sent;
        // A line with a count is one report: a done-0 report before it would stamp the
        // progress throttle and so drop every count that follows within 250 ms.
        if (auto done = non_negative_integer(line, "done")) {
            auto unit = line.find("unit");
            // A "download" line with done 4096, unit "bytes" and no total is passed on as
            // "model_download", 4096, no total, "bytes"; no message is set for it.
            set_prepare_stage(state, name, *done, non_negative_integer(line, "total"),
                              unit != line.end() && unit->is_string() ? std::optional(unit->get<std::string>())
                                                                      : std::nullopt);
        } else {
            set_prepare_stage(state, name, 0, std::nullopt, std::nullopt);
            set_prepare_message(state, i18n::LocalText::of(stage_message_key(sent)));
        }
        return {};
    }
    if (typed && *type == "error") {
        auto message = line.find("message");
        // An error line without a text message still ends the set-up, under the code found for
        // "unknown_worker_error".
        return {SetupLine::Kind::Error,
                auto_tag_error_code(message != line.end() && message->is_string() ? message->get<std::string>()
                                                                                   : "unknown_worker_error")};
    }
    return {SetupLine::Kind::Last, {}};
}

Status run_model_setup_process(AutoTagRuntimeState& state, const std::string& python, const std::string& model_dir,
                               std::string_view stamp) {
    if (state.stop_requested.load()) return err(kOperationCancelled);
    set_prepare_message(state, i18n::LocalText::of("autoTags.downloadingAndTesting"));
    set_prepare_stage(state, "model_download", 0, std::nullopt, std::string("bytes"));
    // The flavour is used twice: as the device the worker is asked for and as what its report is
    // checked against. Both must come from the same stamp.
    const std::string_view flavour = stamp_flavour(stamp);

    WorkerLaunch launch;
    launch.mode = WorkerMode::Prepare;
    launch.python = python;
    launch.model_dir = model_dir;
    launch.device = std::string(flavour);
    auto session = start_worker_process(state, launch);
    if (!session) return err(session.error());

    nlohmann::json last;
    for (;;) {
        auto text = wait_worker_response(state, session->lines, kModelSetupLineLimit);
        if (!text) return err(text.error());
        // The nesting is measured on the raw text, so a line deeper than 64 levels is never parsed
        // and ends up discarded like malformed JSON. The `false` makes parse return a discarded
        // value instead of throwing.
        auto value = shell::json_nesting_within(*text, kMaxLineDepth) ? nlohmann::json::parse(*text, nullptr, false)
                                                                      : nlohmann::json(nlohmann::json::value_t::discarded);
        if (value.is_discarded()) return err(kModelResponseNotJson + state.layout.worker_log);
        const SetupLine outcome = apply_model_setup_line(state, value);
        if (outcome.kind == SetupLine::Kind::Error) return err(outcome.error);
        if (outcome.kind == SetupLine::Kind::Last) {
            last = std::move(value);
            break;
        }
    }

    auto code = wait_model_setup_exit(state);
    if (!code) return err(code.error());
    // The exit code is tested before the report is looked at: a non-zero exit fails with the log's
    // path, whatever the last line said.
    if (*code != 0) return err(kModelSetupFailed + state.layout.worker_log);
    auto settings = check_prepared_report(last, flavour);
    if (!settings) return err(settings.error());
    // The last point where a stop prevents the marker. Once the marker is written, a stop no
    // longer changes the result.
    if (state.stop_requested.load()) return err(kSetupCancelled);
    if (auto saved = write_setup_text(state.layout.model_marker, model_ready_marker_text(stamp, *settings)); !saved)
        return err("model_setup_state_save_failed: " + saved.error());
    auto status = state.status.lock();
    // The device is set only after the marker is saved. With a poisoned lock it stays as it was,
    // and the set-up still succeeds because the marker is already in place.
    if (!status.poisoned()) status->device = settings->device;
    return {};
}

}  // namespace kestil::tags
