// One started Python worker: its command line and environment, the two threads that
// serve it (standard output lines onto a channel, standard error into worker.log), and
// the buffered writer of its requests. The child itself sits in the runtime's
// current_process slot so that the stop command and the shutdown can end it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "common/channel.h"
#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::tags {

enum class WorkerMode { Prepare, Scan };

// A reply line is never longer than this (line feed included); a longer one ends the
// session with kWorkerReplyTooLong instead of growing memory.
inline constexpr std::size_t kMaxWorkerReplyLine = std::size_t{256} << 20;
inline constexpr const char* kWorkerReplyTooLong = "python_worker_reply_too_long";

// How long a worker has to take a request and answer it; past it the exchange fails with
// kResponseTimeout (the same text for every limit) and the worker is ended.
inline constexpr std::chrono::milliseconds kWorkerReplyLimit{std::chrono::seconds(300)};
inline constexpr const char* kResponseTimeout = "model_response_timeout_5m";

// worker.log keeps at most this much of the worker's standard error; the rest is read
// and dropped, so a flooding worker neither blocks nor fills the disk.
inline constexpr std::size_t kMaxWorkerLogBytes = std::size_t{8} << 20;

// One item of the line channel: a line (its line feed included; the last line may lack
// it), or the reader's own failure.
struct WorkerLine {
    std::string text;
    std::optional<std::string> failure;
};

// What a failed start is called, by the user of the channel (the system's text follows).
inline constexpr const char* kWorkerLaunchFailed = "auto_tag_python_worker_launch_failed: ";
inline constexpr const char* kSearchWorkerLaunchFailed = "semantic_search_python_worker_launch_failed: ";

struct WorkerLaunch {
    WorkerMode mode = WorkerMode::Scan;
    std::string python;     // a path, or a name looked up in PATH (never the current directory)
    std::string model_dir;  // passed as --model-dir
    std::string device;     // ORMELA_AUTO_TAG_DEVICE: "cpu", "cuda" or "auto"
    std::string launch_failed = kWorkerLaunchFailed;
    std::size_t max_reply_line = kMaxWorkerReplyLine;
    std::chrono::milliseconds reply_limit = kWorkerReplyLimit;
    std::size_t max_log_bytes = kMaxWorkerLogBytes;
};

// Requests go through an 8192-byte buffer. A write that the worker does not take gives
// up when a stop is requested (the system's text) or once `limit` has passed
// (kResponseTimeout); dropping the writer flushes what is left (giving up after a short
// wait) and closes the worker's standard input.
class RequestWriter {
public:
    RequestWriter(platform::UniqueFd fd, std::function<bool()> should_stop,
                  std::chrono::milliseconds limit = kWorkerReplyLimit);
    RequestWriter(RequestWriter&&) noexcept = default;
    RequestWriter& operator=(RequestWriter&&) noexcept = default;
    ~RequestWriter();

    Status write(std::string_view bytes);  // fails with the system's text
    Status flush();

private:
    Status put(std::string_view bytes);

    platform::UniqueFd fd_;
    std::function<bool()> should_stop_;
    std::chrono::milliseconds limit_;
    std::string buffer_;
    bool failed_ = false;
};

struct WorkerSession {
    WorkerMode mode = WorkerMode::Scan;
    std::optional<RequestWriter> requests;  // scan mode only
    Receiver<WorkerLine> lines;
    std::string log_path;
    std::chrono::milliseconds reply_limit = kWorkerReplyLimit;  // for "ready" and every reply
};

// Starts the worker (`python worker.py <mode> --model-dir <dir>`) in a process group of
// its own, registers it in the slot (a stop or the shutdown ends it: "setup_cancelled"),
// and starts the reader and logger threads. worker.log is made anew for each start. The
// session reads the state's stop flag, so it must not outlive the state.
Result<WorkerSession> start_worker_process(AutoTagRuntimeState& state, const WorkerLaunch& launch);

}  // namespace kestil::tags
