// Reply waits and reply errors.
#include "analysis/tags/runtime/worker_replies.h"

#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "platform/shell/json_depth.h"

namespace kestil::tags {

namespace {

using Clock = std::chrono::steady_clock;

// A wait looks at the stop flag between slices, so this bounds how long a stop can go unnoticed
// while no line arrives.
constexpr auto kSlice = std::chrono::milliseconds(100);
// Replies nest three levels deep (an object, a list of vectors, a vector); far deeper
// text is refused before a parser walks it.
constexpr std::size_t kMaxReplyDepth = 64;

}  // namespace

Result<std::string> wait_worker_response(AutoTagRuntimeState& state, Receiver<WorkerLine>& lines,
                                         std::chrono::milliseconds limit) {
    const auto started = Clock::now();
    if (state.stop_requested.load()) {
        end_current_process(state);
        return err(kOperationCancelled);
    }
    for (;;) {
        // Tested before each receive: a limit of zero times out without taking even a queued line,
        // and a wait can overrun by up to about one slice. With a limit of 250 ms and a silent
        // worker, receives start near 0, 100 and 200 ms, and the timeout is reported near 300 ms.
        if (Clock::now() - started >= limit) {
            end_current_process(state);
            return err(kResponseTimeout);
        }
        WorkerLine line;
        switch (lines.recv_timeout(kSlice, line)) {
            case RecvStatus::Ok:
                // The reader thread returns after it queues a failure, so nothing drains the
                // worker's output any more and the process is ended here.
                if (line.failure) {
                    end_current_process(state);
                    return err(std::move(*line.failure));
                }
                return std::move(line.text);
            case RecvStatus::Disconnected:
                // The child stays registered so that wait_current_process_exit can still collect
                // its exit code.
                return err(kUnexpectedExit);
            case RecvStatus::Timeout:
                // The flag is read again only when a slice passes without a line, so a reply that
                // arrives just after a stop is still returned.
                if (state.stop_requested.load()) {
                    end_current_process(state);
                    return err(kOperationCancelled);
                }
                break;
        }
    }
}

Result<nlohmann::json> read_worker_json_line(AutoTagRuntimeState& state, Receiver<WorkerLine>& lines,
                                             std::chrono::milliseconds limit) {
    auto line = wait_worker_response(state, lines, limit);
    if (!line) return err(line.error());
    if (!shell::json_nesting_within(*line, kMaxReplyDepth)) return err(kInvalidJsonResponse);
    // The false turns parse exceptions off; bad text comes back as a discarded value, tested next.
    auto value = nlohmann::json::parse(*line, nullptr, false);
    if (value.is_discarded()) return err(kInvalidJsonResponse);
    return value;
}

std::string worker_reply_error(const nlohmann::json& reply, std::string_view fallback) {
    if (reply.is_object()) {
        auto message = reply.find("message");
        if (message != reply.end() && message->is_string()) return auto_tag_error_code(message->get<std::string>());
    }
    return auto_tag_error_code(fallback);
}

void count_processed_photo(AutoTagRuntimeState& state, std::uint32_t& counter) {
    // The caller's counter advances before the lock is tried, so a poisoned status loses only the
    // display, not the count.
    counter = saturating_increment(counter);
    auto status = state.status.lock();
    if (status.poisoned()) return;
    status->done = counter;
}

}  // namespace kestil::tags
