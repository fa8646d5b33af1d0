// Waiting for the worker's replies: one line within a time limit, watching the stop flag
// and the worker's exit; a line parsed as JSON; the error code of an unexpected reply;
// and the count of processed photos that the status shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/worker_session.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr const char* kOperationCancelled = "operation_cancelled";
inline constexpr const char* kUnexpectedExit = "python_worker_unexpected_exit";
inline constexpr const char* kInvalidJsonResponse = "python_worker_invalid_json_response";

// Time limits of the exchanges.
inline constexpr std::chrono::seconds kModelSetupLineLimit{3600};
inline constexpr std::chrono::milliseconds kReplyLimit = kWorkerReplyLimit;
inline constexpr std::chrono::seconds kSearchShutdownReplyLimit{10};
inline constexpr std::chrono::seconds kScanExitLimit{2};
inline constexpr std::chrono::seconds kSearchExitLimit{10};

// One line. A stop (before or during the wait), the limit, and a line over the length cap
// end the registered process ("operation_cancelled", "model_response_timeout_5m",
// "python_worker_reply_too_long"); a worker whose output has ended with every line read
// gives "python_worker_unexpected_exit" and is left in the slot. Waits in 100 ms slices.
Result<std::string> wait_worker_response(AutoTagRuntimeState& state, Receiver<WorkerLine>& lines,
                                         std::chrono::milliseconds limit);

// wait_worker_response, then the whole line as one JSON value (white space around it, a
// carriage return included); anything else is "python_worker_invalid_json_response".
Result<nlohmann::json> read_worker_json_line(AutoTagRuntimeState& state, Receiver<WorkerLine>& lines,
                                             std::chrono::milliseconds limit);

// The error code of a reply that is not the expected one: its "message" text when it has
// one, else `fallback`, sorted into its canonical "auto-tag-error:" text.
std::string worker_reply_error(const nlohmann::json& reply, std::string_view fallback);

// Adds one to a scan's processed count (staying at the largest value) and shows it as the
// status `done`; a poisoned status lock skips the showing.
void count_processed_photo(AutoTagRuntimeState& state, std::uint32_t& counter);

}  // namespace kestil::tags
