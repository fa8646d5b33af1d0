// Finds the ffmpeg program for the process: ORMELA_FFMPEG, then "ffmpeg" beside our
// own executable, then "ffmpeg" in the absolute folders of PATH; the first whose
// "-version" run exits with 0 wins.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/imaging/frame_source.h"
#include "media/video/ffmpeg_runner.h"

namespace kestil::video {

// What the search looks at, read from the environment once.
struct LocateInputs {
    std::optional<std::string> env_value;  // ORMELA_FFMPEG when set
    std::optional<std::string> exe_dir;    // folder of the running executable
    std::string path_value;                // PATH
};

LocateInputs locate_inputs_from_environment();

// The candidates in the order they are tried. A relative ORMELA_FFMPEG is left out:
// a program is never taken from the current directory.
std::vector<std::string> ffmpeg_candidates(const LocateInputs& in);

// The first candidate that answers "-version" with exit code 0 within 3 seconds. When none
// does and one of them ran out of time, `*timed_out` (if given) is set: that one may only
// have started slowly on a busy machine.
std::optional<std::string> find_working_ffmpeg(const LocateInputs& in, MediaProcessRegistry& registry,
                                               bool* timed_out = nullptr);

// The search's answer, kept for the life of the process once it is settled: a program found,
// or none found without a time-out. A search cut short by a time-out is made again at the
// next use (at most kMaxTries in all), so a slow moment at start-up does not leave the whole
// run without ffmpeg. Concurrent callers wait for the search under way.
class FfmpegLocation {
public:
    static constexpr int kMaxTries = 3;
    using Search = std::function<std::optional<std::string>(bool* timed_out)>;
    explicit FfmpegLocation(Search search) : search_(std::move(search)) {}

    const std::optional<std::string>& get();

private:
    Search search_;
    std::mutex mutex_;
    std::optional<std::string> found_;
    bool settled_ = false;
    int tries_ = 0;
};

// The process's location over the environment and the process-wide registry.
const std::optional<std::string>& locate_ffmpeg();

// Which ffmpeg to run and under which registry. The video functions take one so tests
// can run them against a fake program; production uses process_ffmpeg().
struct FfmpegTool {
    std::optional<std::string> program;  // absent: no working ffmpeg
    MediaProcessRegistry* registry = nullptr;

    // Runs the program with `args` (standard input on the null device).
    Result<FfmpegOutput> run(std::vector<std::string> args, std::optional<std::chrono::seconds> timeout,
                             const CancelFlag* cancel) const;
    // The same, with `output_fd` handed to the child as its output (kInheritedOutputPath).
    Result<FfmpegOutput> run_into(int output_fd, std::vector<std::string> args,
                                  std::optional<std::chrono::seconds> timeout, const CancelFlag* cancel) const;
};

// The located ffmpeg under the process-wide registry.
FfmpegTool process_ffmpeg();

// "ffmpeg not found": the same text the image code's frame source answers without ffmpeg.
using imaging::kFfmpegNotFound;

// ffmpeg reads and writes paths given with this prefix as plain files, whatever
// they look like (a leading "-", a "proto:" part).
std::string ffmpeg_file_arg(const std::string& path);

}  // namespace kestil::video
