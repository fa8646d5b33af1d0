// Short video clips made by ffmpeg once per test program, in a folder removed at exit.
// Small sizes and 1-2 s lengths keep the suites fast.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

inline std::string system_ffmpeg() {
    const char* path = std::getenv("PATH");
    auto found = platform::find_program_in_path("ffmpeg", path ? path : "/usr/bin");
    return found ? *found : "/usr/bin/ffmpeg";
}

// Runs ffmpeg (or another program) and fails loudly when it does not exit with 0.
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
    auto run = platform::run_process({program, std::move(args), platform::StdinMode::Null}, {});
    if (!run.ok()) throw std::runtime_error(run.error());
    if (run->exit_code != 0) throw std::runtime_error(std::string(run->err.begin(), run->err.end()));
    return std::string(run->out.begin(), run->out.end());
}

struct VideoClips {
    std::string dir;
    std::string ramp_mp4;     // H.264, 64x48, 16 fps, 2 s; luma 16 + 100 * t
    std::string hevc_mov;     // HEVC in QuickTime, 64x48, 1 s
    std::string vp9_webm;     // VP9 + Opus in WebM, 161x91 (odd sides), 1 s
    std::string mjpeg_avi;    // MJPEG in AVI, 64x48, 1 s
    std::string rotated_mp4;  // H.264 64x48 shown turned by 90 degrees
    std::string h264_mkv;     // the ramp in Matroska
    std::string broken_mp4;   // an MP4 header followed by noise
};

inline const VideoClips& video_clips() {
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    static const VideoClips clips = [] {
        VideoClips c;
        c.dir = dir->path();
        c.ramp_mp4 = dir->file("ramp.mp4");
        c.hevc_mov = dir->file("hevc.mov");
        c.vp9_webm = dir->file("vp9.webm");
        c.mjpeg_avi = dir->file("mjpeg.avi");
        c.rotated_mp4 = dir->file("rotated.mp4");
        c.h264_mkv = dir->file("ramp.mkv");
        c.broken_mp4 = dir->file("broken.mp4");
        const std::string ff = system_ffmpeg();
        const std::vector<std::string> quiet = {"-v", "error", "-nostdin", "-y"};
        auto with = [&](std::vector<std::string> rest) {
            std::vector<std::string> a = quiet;
            a.insert(a.end(), rest.begin(), rest.end());
            return a;
        };
        run_tool(ff, with({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=16:d=2", "-vf",
                           "geq=lum='16+T*100':cb=128:cr=128,format=yuv420p", "-c:v", "libx264", "-preset",
                           "ultrafast", c.ramp_mp4}));
        run_tool(ff, with({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx265", "-preset", "ultrafast",
                           "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", c.hevc_mov}));
        run_tool(ff, with({"-f", "lavfi", "-i", "testsrc=s=161x91:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                           "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", c.vp9_webm}));
        run_tool(ff, with({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "mjpeg", c.mjpeg_avi}));
        const std::string plain = dir->file("plain.mp4");
        run_tool(ff, with({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", plain}));
        run_tool(ff, with({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", c.rotated_mp4}));
        run_tool(ff, with({"-i", c.ramp_mp4, "-c", "copy", c.h264_mkv}));
        std::ofstream broken(c.broken_mp4, std::ios::binary);
        broken.write("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24);
        for (int i = 0; i < 4000; ++i) broken.put(static_cast<char>((i * 7919) % 251));
        return c;
    }();
    return clips;
}

}  // namespace kestil::testing
