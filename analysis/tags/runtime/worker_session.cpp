// Starting a worker and the two threads that serve its output streams.
#include "analysis/tags/runtime/worker_session.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "analysis/tags/runtime/worker_slot.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/os_error.h"
#include "platform/process/child_process.h"
#include "platform/process/pipe_io.h"

namespace kestil::tags {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIoBuffer = 8192;
// Lines a reader may queue ahead of its consumer. Set-up progress lines are few; in scan
// mode exactly one reply answers each request, so a full channel only ever holds lines
// that are faults anyway, and a flooding worker is held up by its own full pipe.
constexpr std::size_t kPrepareLineQueue = 16;
constexpr std::size_t kScanLineQueue = 4;
constexpr auto kCloseFlushWait = std::chrono::seconds(2);

std::vector<platform::EnvChange> worker_environment(WorkerMode mode, const std::string& device) {
    const bool scan = mode == WorkerMode::Scan;
    const std::optional<std::string> offline = scan ? std::optional<std::string>("1") : std::nullopt;
    return {{"HF_HUB_OFFLINE", offline},
            {"TRANSFORMERS_OFFLINE", offline},
            {"PYTHONUTF8", "1"},
            {"HF_HUB_DISABLE_TELEMETRY", "1"},
            {"ORMELA_AUTO_TAG_DEVICE", device}};
}

Result<std::string> resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    auto found = platform::find_program_in_path(program, path ? path : "");
    if (!found) return err(platform::os_error_text(ENOENT));
    return *found;
}

// Sends one line; false when the receiver has gone.
bool deliver(Sender<WorkerLine>& out, WorkerLine line) { return out.send(std::move(line)).ok(); }

// Lines of standard output onto the channel, until the end of the stream, a read error, a
// line that is not UTF-8, an over-long line (reported as such), or a receiver that has gone.
void stdout_reader(platform::UniqueFd fd, Sender<WorkerLine> out, std::size_t max_line) {
    std::string buf(kIoBuffer, '\0');
    std::string line;
    for (;;) {
        auto got = platform::read_some(fd.get(), buf);
        if (!got || *got == 0) break;
        std::string_view chunk(buf.data(), *got);
        bool go_on = true;
        while (go_on && !chunk.empty()) {
            const std::size_t lf = chunk.find('\n');
            const std::size_t take = lf == std::string_view::npos ? chunk.size() : lf + 1;
            if (line.size() + take > max_line) {
                (void)deliver(out, WorkerLine{{}, std::string(kWorkerReplyTooLong)});
                return;
            }
            line.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (lf == std::string_view::npos) break;
            go_on = is_valid_utf8(line) && deliver(out, WorkerLine{std::move(line), std::nullopt});
            line.clear();
        }
        if (!go_on) return;
    }
    if (!line.empty() && is_valid_utf8(line)) (void)deliver(out, WorkerLine{std::move(line), std::nullopt});
}

// Standard error into the log, until the end of the stream; past `cap` bytes one note is
// written and the rest is read and dropped.
void stderr_logger(platform::UniqueFd from, platform::UniqueFd log, std::size_t cap) {
    std::string buf(kIoBuffer, '\0');
    std::size_t written = 0;
    bool noted = false;
    for (;;) {
        auto got = platform::read_some(from.get(), buf);
        if (!got || *got == 0) return;
        if (written >= cap) {
            if (!noted) {
                noted = true;
                (void)platform::write_all(log.get(), "\n[worker.log] later output dropped: the log is kept under " +
                                                         std::to_string(cap) + " bytes\n");
            }
            continue;
        }
        const std::size_t take = std::min(*got, cap - written);
        if (!platform::write_all(log.get(), std::string_view(buf.data(), take))) return;
        written += take;
    }
}

}  // namespace

RequestWriter::RequestWriter(platform::UniqueFd fd, std::function<bool()> should_stop, std::chrono::milliseconds limit)
    : fd_(std::move(fd)), should_stop_(std::move(should_stop)), limit_(limit) {
    buffer_.reserve(kIoBuffer);
}

// One write to the worker, given up on a stop or once the limit has passed.
Status RequestWriter::put(std::string_view bytes) {
    const auto deadline = Clock::now() + limit_;
    bool late = false;
    auto written = platform::write_all(fd_.get(), bytes, [&] {
        late = Clock::now() >= deadline;
        return late || (should_stop_ && should_stop_());
    });
    if (!written) {
        failed_ = true;
        if (late) return err(kResponseTimeout);
    }
    return written;
}

RequestWriter::~RequestWriter() {
    if (!fd_.valid() || failed_ || buffer_.empty()) return;
    const auto deadline = Clock::now() + kCloseFlushWait;
    auto stop = should_stop_;
    should_stop_ = [stop, deadline] { return (stop && stop()) || Clock::now() >= deadline; };
    (void)flush();
}

Status RequestWriter::write(std::string_view bytes) {
    if (failed_) return err(platform::os_error_text(EPIPE));
    if (buffer_.size() + bytes.size() <= kIoBuffer) {
        buffer_.append(bytes);
        return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() < kIoBuffer) {
        buffer_.append(bytes);
        return {};
    }
    return put(bytes);
}

Status RequestWriter::flush() {
    if (failed_) return err(platform::os_error_text(EPIPE));
    if (buffer_.empty()) return {};
    auto written = put(buffer_);
    buffer_.clear();
    return written;
}

Result<WorkerSession> start_worker_process(AutoTagRuntimeState& state, const WorkerLaunch& launch) {
    auto program = resolve_program(launch.python);
    if (!program) return err(launch.launch_failed + program.error());
    platform::PipedChildSpec spec;
    spec.program = *program;
    spec.args = {state.layout.worker_script, launch.mode == WorkerMode::Prepare ? "prepare" : "scan", "--model-dir",
                 launch.model_dir};
    spec.env = worker_environment(launch.mode, launch.device);
    spec.in = launch.mode == WorkerMode::Scan ? platform::ChildStream::Pipe : platform::ChildStream::Null;
    auto child = platform::PipedChild::spawn(spec);
    if (!child) return err(launch.launch_failed + child.error());
    platform::UniqueFd in = child->take_stdin();
    platform::UniqueFd out = child->take_stdout();
    platform::UniqueFd errors = child->take_stderr();
    if (auto registered = register_current_process(state, std::move(*child)); !registered)
        return err(registered.error());

    auto [sender, receiver] =
        make_channel<WorkerLine>(launch.mode == WorkerMode::Prepare ? kPrepareLineQueue : kScanLineQueue);
    std::thread(stdout_reader, std::move(out), std::move(sender), launch.max_reply_line).detach();
    // The log is made here, so each start begins it empty; when it cannot be made the
    // worker's standard error is closed and its later writes there fail.
    if (auto log = platform::create_fresh_file(state.layout.worker_log))
        std::thread(stderr_logger, std::move(errors), std::move(*log), launch.max_log_bytes).detach();

    WorkerSession session;
    session.mode = launch.mode;
    session.lines = std::move(receiver);
    session.log_path = state.layout.worker_log;
    session.reply_limit = launch.reply_limit;
    if (launch.mode == WorkerMode::Scan) {
        const std::atomic<bool>* stop = &state.stop_requested;
        session.requests.emplace(std::move(in), [stop] { return stop->load(); }, launch.reply_limit);
    }
    return session;
}

}  // namespace kestil::tags
