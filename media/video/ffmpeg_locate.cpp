// Locating ffmpeg: the candidate list and the "-version" probe of each.
#include "media/video/ffmpeg_locate.h"

#include <cstdlib>
#include <mutex>

#include "common/path_key.h"
#include "platform/process/child_process.h"

namespace kestil::video {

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
    if (in.env_value && !in.env_value->empty() && in.env_value->front() == '/') out.push_back(*in.env_value);
    if (in.exe_dir && !in.exe_dir->empty() && in.exe_dir->front() == '/') {
        const std::string beside = join_path(*in.exe_dir, "ffmpeg");
        if (platform::is_executable_file(beside)) out.push_back(beside);
    }
    if (auto found = platform::find_program_in_path("ffmpeg", in.path_value)) out.push_back(*found);
    return out;
}

std::optional<std::string> find_working_ffmpeg(const LocateInputs& in, MediaProcessRegistry& registry) {
    for (const auto& candidate : ffmpeg_candidates(in)) {
        FfmpegCommand probe{candidate, {"-version"}, /*stdin_null=*/false};
        auto run = run_ffmpeg_in(registry, probe, std::chrono::seconds(3), nullptr);
        if (run && run->exit_code == 0) return candidate;
    }
    return std::nullopt;
}

const std::optional<std::string>& locate_ffmpeg() {
    static std::once_flag once;
    static std::optional<std::string> located;
    std::call_once(once, [] { located = find_working_ffmpeg(locate_inputs_from_environment(), media_process_registry()); });
    return located;
}

Result<FfmpegOutput> FfmpegTool::run(std::vector<std::string> args, std::optional<std::chrono::seconds> timeout,
                                     const CancelFlag* cancel) const {
    if (!program) return err(kFfmpegNotFound);
    FfmpegCommand cmd{*program, std::move(args), true};
    return run_ffmpeg_in(registry ? *registry : media_process_registry(), cmd, timeout, cancel);
}

FfmpegTool process_ffmpeg() { return FfmpegTool{locate_ffmpeg(), &media_process_registry()}; }

std::string ffmpeg_file_arg(const std::string& path) { return "file:" + path; }

}  // namespace kestil::video
