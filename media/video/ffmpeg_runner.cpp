// Admission, polling and error texts of ffmpeg runs; the process itself is run by the
// platform layer, which kills the child's whole process group on every early end.
#include "media/video/ffmpeg_runner.h"

#include "common/utf8.h"
#include "common/white_space.h"
#include "platform/process/child_process.h"

namespace kestil::video {

// Runs ffmpeg as a counted child process and turns the way it ended into a result or an error
// text. A run is admitted first, counted out by AdmittedRun on every return, and polls shutdown
// and cancellation in between. admit() tests the flag and raises the count under one lock, so a
// run is either refused or visible to wait_idle(). Shutdown must be requested before waiting, or
// new runs could keep the count above zero.
bool MediaProcessRegistry::admit() {
    auto g = state_.lock();  // a poisoned registry is used as it is
    if (g->shutdown_requested) return false;
    ++g->running;
    return true;
}

void MediaProcessRegistry::finished() {
    auto g = state_.lock();
    // The count is unsigned: stepping below zero would wrap round and leave wait_idle() blocked.
    if (g->running > 0) --g->running;
    if (g->running == 0) idle_.notify_all();
}

void MediaProcessRegistry::request_shutdown() {
    auto g = state_.lock();
    // The locked flag makes admit() refuse new runs; the atomic one makes stop_asked() true for
    // the runs already under way.
    g->shutdown_requested = true;
    shutdown_flag_.store(true);
}

void MediaProcessRegistry::wait_idle() {
    auto g = state_.lock();
    // Waiting releases the lock, which finished() needs to lower the count. With nothing running
    // it returns at once.
    idle_.wait(g.native(), [&] { return g->running == 0; });
}

std::uint64_t MediaProcessRegistry::running() {
    auto g = state_.lock();
    return g->running;
}

MediaProcessRegistry& media_process_registry() {
    static MediaProcessRegistry registry;
    return registry;
}

void request_media_process_shutdown() { media_process_registry().request_shutdown(); }
void wait_media_processes_idle() { media_process_registry().wait_idle(); }

namespace {

// Counts the run out on every way out, unwinding included.
class AdmittedRun {
public:
    explicit AdmittedRun(MediaProcessRegistry& r) : registry_(r) {}
    ~AdmittedRun() { registry_.finished(); }
    // A copy would count the same run out twice.
    AdmittedRun(const AdmittedRun&) = delete;

private:
    MediaProcessRegistry& registry_;
};

}  // namespace

Result<FfmpegOutput> run_ffmpeg(const FfmpegCommand& cmd, std::optional<std::chrono::seconds> timeout,
                                const CancelFlag* cancel) {
    return run_ffmpeg_in(media_process_registry(), cmd, timeout, cancel);
}

Result<FfmpegOutput> run_ffmpeg_in(MediaProcessRegistry& registry, const FfmpegCommand& cmd,
                                   std::optional<std::chrono::seconds> timeout, const CancelFlag* cancel) {
    if (!registry.admit()) return err(kShutdownRequestedText);
    // Built only after admit() succeeded, since its destructor lowers the count that admit()
    // raised.
    AdmittedRun admitted(registry);

    auto stop_asked = [&registry, cancel] {
        return registry.shutdown_requested() || cancelled(cancel);
    };
    // A shutdown or cancel that is already known here starts no process; a shutdown arriving after
    // admission is reported as a cancel.
    if (stop_asked()) return err(kCancelledText);

    platform::ProcessSpec spec{cmd.program, cmd.args,
                               cmd.stdin_null ? platform::StdinMode::Null : platform::StdinMode::Inherit};
    platform::RunLimits limits;
    if (timeout) limits.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout);
    limits.should_stop = stop_asked;
    // The 3 must match the number in kInheritedOutputPath. The default output_fd of -1 passes
    // nothing on.
    if (cmd.output_fd >= 0) limits.inherited.push_back({cmd.output_fd, 3});
    auto run = platform::run_process(spec, limits);
    if (!run) return err(std::move(run).error());

    switch (run->end) {
        case platform::RunEnd::Stopped:
            return err(kCancelledText);
        case platform::RunEnd::TimedOut:
            return err("ffmpeg timed out after " + std::to_string(timeout ? timeout->count() : 0) + " seconds");
        case platform::RunEnd::Exited:
            break;
    }
    return FfmpegOutput{std::move(run->out), std::move(run->err), run->exit_code};
}

std::string ffmpeg_stderr_text(const std::vector<std::uint8_t>& bytes) {
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Walk characters: keep the first 4000, note where leading and trailing spaces lie.
    std::size_t pos = 0, chars = 0, first = std::string::npos, last_end = 0;
    // The limit counts characters, not bytes, and includes leading white space. For "  ab " first
    // becomes 2 and last_end 4, so substr(2, 2) gives "ab".
    while (pos < text.size() && chars < 4000) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);  // every sequence of text is valid by now
        if (!is_white_space(c)) {
            if (first == std::string::npos) first = start;
            last_end = pos;
        }
        ++chars;
    }
    if (first == std::string::npos) return {};
    return text.substr(first, last_end - first);
}

}  // namespace kestil::video
