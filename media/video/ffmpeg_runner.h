// The one way ffmpeg is run: admission under the process-wide registry of running
// media processes (so shutdown can refuse new runs and wait for the rest), a
// time-out, a cancel flag, and both output streams captured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/cancel_flag.h"

namespace kestil::video {

struct FfmpegCommand {
    std::string program;            // the located ffmpeg (absolute path)
    std::vector<std::string> args;  // in order, without the program name
    bool stdin_null = true;         // false only for the "-version" probe
    // A file of ours that ffmpeg writes as kInheritedOutputPath: it never opens a path of the
    // output's folder, so nothing there can be replaced under it.
    int output_fd = -1;
};

// Where ffmpeg finds FfmpegCommand::output_fd. The name tells no container: give "-f".
inline constexpr const char* kInheritedOutputPath = "/proc/self/fd/3";

struct FfmpegOutput {
    std::vector<std::uint8_t> stdout_bytes;
    std::vector<std::uint8_t> stderr_bytes;
    std::uint32_t exit_code = 0;  // not interpreted by the runner
};

inline constexpr const char* kShutdownRequestedText = "media process shutdown requested";
inline constexpr const char* kCancelledText = "ffmpeg cancelled";

// Counts admitted runs and refuses new ones once shutdown began. One lives for the
// whole process (media_process_registry()); tests make their own.
class MediaProcessRegistry {
public:
    // Step in and out of the count; admit() fails once shutdown was requested.
    bool admit();
    void finished();

    // Never cleared again: ffmpeg work stays refused until the process ends.
    void request_shutdown();
    bool shutdown_requested() const { return shutdown_flag_.load(); }
    // Blocks until no admitted run is left; no time-out.
    void wait_idle();
    std::uint64_t running();

private:
    struct State {
        std::uint64_t running = 0;
        bool shutdown_requested = false;
    };
    PoisonMutex<State> state_;
    std::condition_variable idle_;
    // The same flag, read without the lock at every poll of a run.
    std::atomic<bool> shutdown_flag_{false};
};

MediaProcessRegistry& media_process_registry();

// The shutdown sequence's first stage and its media-process stage call these.
void request_media_process_shutdown();
void wait_media_processes_idle();

// Runs `cmd` to its end. `timeout` in whole seconds. Errors: kShutdownRequestedText,
// kCancelledText, "ffmpeg timed out after N seconds", or the system's error text.
// A non-zero exit code is no error.
Result<FfmpegOutput> run_ffmpeg(const FfmpegCommand& cmd, std::optional<std::chrono::seconds> timeout,
                                const CancelFlag* cancel);
Result<FfmpegOutput> run_ffmpeg_in(MediaProcessRegistry& registry, const FfmpegCommand& cmd,
                                   std::optional<std::chrono::seconds> timeout, const CancelFlag* cancel);

// ffmpeg's standard error as callers quote it: UTF-8 with invalid bytes replaced,
// the first 4000 characters, white space trimmed at both ends.
std::string ffmpeg_stderr_text(const std::vector<std::uint8_t>& bytes);


}  // namespace kestil::video
