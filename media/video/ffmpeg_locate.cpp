// Locating ffmpeg: the candidate list and the "-version" probe of each.
#include "media/video/ffmpeg_locate.h"

#include <cstdlib>
#include <mutex>

#include "common/path_key.h"
#include "platform/process/child_process.h"

namespace kestil::video {

// Turns the environment into an ordered list of candidates, runs each with "-version" until one
// exits with 0, and keeps the outcome for the process. FfmpegLocation::get() holds its lock
// through a whole search and decides whether the answer is final. process_ffmpeg() copies that
// answer into an FfmpegTool, whose run methods pass through a MediaProcessRegistry like the probes
// themselves.
LocateInputs locate_inputs_from_environment() {
    LocateInputs in;
    if (const char* v = std::getenv("ORMELA_FFMPEG")) in.env_value = std::string(v);
    if (auto exe = platform::current_executable_path()) {
        std::string dir = parent_path(*exe);
        if (!dir.empty()) in.exe_dir = dir;
    }
    if (const char* p = std::getenv("PATH")) in.path_value = p;
    return in;
}

std::vector<std::string> ffmpeg_candidates(const LocateInputs& in) {
    std::vector<std::string> out;
    // Not checked for being an executable file, unlike the one beside our executable: a wrong path
    // fails its probe and the search moves on.
    if (in.env_value && !in.env_value->empty() && in.env_value->front() == '/') out.push_back(*in.env_value);
    if (in.exe_dir && !in.exe_dir->empty() && in.exe_dir->front() == '/') {
        const std::string beside = join_path(*in.exe_dir, "ffmpeg");
        if (platform::is_executable_file(beside)) out.push_back(beside);
    }
    if (auto found = platform::find_program_in_path("ffmpeg", in.path_value)) out.push_back(*found);
    return out;
}

std::optional<std::string> find_working_ffmpeg(const LocateInputs& in, MediaProcessRegistry& registry,
                                               bool* timed_out) {
    constexpr std::chrono::seconds kProbeLimit{3};
    if (timed_out) *timed_out = false;
    bool slow = false;
    for (const auto& candidate : ffmpeg_candidates(in)) {
        FfmpegCommand probe{candidate, {"-version"}, /*stdin_null=*/false};
        const auto began = std::chrono::steady_clock::now();
        auto run = run_ffmpeg_in(registry, probe, kProbeLimit, nullptr);
        if (run && run->exit_code == 0) return candidate;
        // A failed run carries only an error text, so the clock tells a time-out from a program
        // that could not be started.
        if (!run && std::chrono::steady_clock::now() - began >= kProbeLimit) slow = true;
    }
    if (timed_out) *timed_out = slow;
    return std::nullopt;
}

const std::optional<std::string>& FfmpegLocation::get() {
    std::lock_guard lock(mutex_);
    if (settled_) return found_;
    bool timed_out = false;
    found_ = search_(&timed_out);
    // The order of the tests matters: tries_ grows only when nothing was found and a probe timed
    // out. Three such searches count 1, 2, 3, and the third settles on "none".
    settled_ = found_.has_value() || !timed_out || ++tries_ >= kMaxTries;
    if (settled_) return found_;
    // A later search may still write found_, so an unsettled caller gets a reference to a constant
    // instead; once settled, found_ is not written again.
    static const std::optional<std::string> kNone;
    return kNone;
}

const std::optional<std::string>& locate_ffmpeg() {
    // The environment is read inside the search, so a repeated search sees its current values.
    static FfmpegLocation location([](bool* timed_out) {
        return find_working_ffmpeg(locate_inputs_from_environment(), media_process_registry(), timed_out);
    });
    return location.get();
}

Result<FfmpegOutput> FfmpegTool::run(std::vector<std::string> args, std::optional<std::chrono::seconds> timeout,
                                     const CancelFlag* cancel) const {
    if (!program) return err(kFfmpegNotFound);
    FfmpegCommand cmd{*program, std::move(args), true};
    return run_ffmpeg_in(registry ? *registry : media_process_registry(), cmd, timeout, cancel);
}

Result<FfmpegOutput> FfmpegTool::run_into(int output_fd, std::vector<std::string> args,
                                          std::optional<std::chrono::seconds> timeout,
                                          const CancelFlag* cancel) const {
    if (!program) return err(kFfmpegNotFound);
    // The child sees output_fd as descriptor 3, so `args` must name kInheritedOutputPath as the
    // output.
    FfmpegCommand cmd{*program, std::move(args), true, output_fd};
    return run_ffmpeg_in(registry ? *registry : media_process_registry(), cmd, timeout, cancel);
}

FfmpegTool process_ffmpeg() { return FfmpegTool{locate_ffmpeg(), &media_process_registry()}; }

std::string ffmpeg_file_arg(const std::string& path) { return "file:" + path; }

}  // namespace kestil::video
