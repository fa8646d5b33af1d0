// Frame grabs through ffmpeg's filter graph, one PNG on standard output.
#include "media/video/video_frames.h"

namespace kestil::video {

// Runs ffmpeg once per frame and takes the PNG from its standard output, so no temporary file is
// involved. frame_grab_filter picks the stream and the filter prefix, grab_video_frame runs the
// command built here, and the overloads without a tool use the process-wide ffmpeg. Results
// separate a run that ended without a picture from one that never gave a verdict.
std::vector<std::string> frame_grab_args(const std::string& path, const std::string& stream,
                                         const std::string& prefix, std::uint32_t size) {
    const std::string n = std::to_string(size);
    // The box limits both sides while the ratio is kept: at size 256 a 1920x1080 frame becomes
    // 256x144. The prefix must bring its own trailing comma.
    const std::string graph =
        "[" + stream + "]" + prefix + "scale=" + n + ":" + n + ":force_original_aspect_ratio=decrease[o]";
    return {"-v",     "error", "-nostdin", "-threads",     "2",   "-i",   ffmpeg_file_arg(path),
            "-filter_complex", graph, "-map", "[o]", "-frames:v", "1", "-f", "image2pipe",
            "-c:v",   "png",   "-"};
}

imaging::FrameResult grab_video_frame(const FfmpegTool& ff, const std::string& path, const std::string& stream,
                                      const std::string& prefix, std::uint32_t size, const CancelFlag* cancel) {
    using imaging::FrameGrabError;
    if (!ff.program) return err(FrameGrabError{kFfmpegNotFound});
    auto run = ff.run(frame_grab_args(path, stream, prefix, size), std::chrono::seconds(180), cancel);
    // Not started, timed out on a busy machine, or stopped: nothing is known of the file yet.
    if (!run) return err(FrameGrabError{std::move(run).error()});
    // An exit code of 0 is not enough, since ffmpeg can end normally without having written a
    // frame.
    if (run->exit_code == 0 && !run->stdout_bytes.empty()) return std::move(run->stdout_bytes);
    // The true flag is set only here, where ffmpeg ran to its end; the errors above leave it at
    // its default so that they do not count against the file.
    return err(FrameGrabError{"ffmpeg failed: " + path + ": " + ffmpeg_stderr_text(run->stderr_bytes), true});
}

imaging::FrameResult frame_grab_filter(const FfmpegTool& ff, const std::string& path, bool is_heif,
                                       const CancelFlag* cancel) {
    if (!is_heif) return grab_video_frame(ff, path, "0:v:0", "thumbnail=10,", 256, cancel);
    auto grid = grab_video_frame(ff, path, "0:g:0", "", 256, cancel);
    // Any failure of the tile grid leads to the second attempt, and the caller then sees only that
    // attempt's error.
    if (grid) return grid;
    return grab_video_frame(ff, path, "0:v:0", "", 256, cancel);
}

imaging::FrameResult grab_video_frame(const std::string& path, const std::string& stream, const std::string& prefix,
                                      std::uint32_t size, const CancelFlag* cancel) {
    return grab_video_frame(process_ffmpeg(), path, stream, prefix, size, cancel);
}

imaging::FrameResult frame_grab_filter(const std::string& path, bool is_heif, const CancelFlag* cancel) {
    return frame_grab_filter(process_ffmpeg(), path, is_heif, cancel);
}

}  // namespace kestil::video
