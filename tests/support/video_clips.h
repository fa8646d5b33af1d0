// Short video clips made by ffmpeg once per test program, in a folder removed at exit.
// Small sizes and 1-2 s lengths keep the suites fast.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/video/ffmpeg_locate.h"
#include "platform/process/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

inline std::string system_ffmpeg() {
    const char* path = std::getenv("PATH");
    auto found = platform::find_program_in_path("ffmpeg", path ? path : "/usr/bin");
    return found ? *found : "/usr/bin/ffmpeg";
}

// The system's ffmpeg under the process-wide registry of media processes.
inline video::FfmpegTool real_ffmpeg() { return video::FfmpegTool{system_ffmpeg(), &video::media_process_registry()}; }

// Runs ffmpeg (or another program) and fails loudly when it does not exit with 0.
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
    auto run = platform::run_process({program, std::move(args), platform::StdinMode::Null}, {});
    if (!run.ok()) throw std::runtime_error(run.error());
    if (run->exit_code != 0) throw std::runtime_error(std::string(run->err.begin(), run->err.end()));
    return std::string(run->out.begin(), run->out.end());
}

// Each clip is made on first use, so a test program pays only for what it uses.
enum class Clip {
    RampMp4,     // H.264, 64x48, 16 fps, 2 s; luma 16 + 100 * t
    HevcMov,     // HEVC in QuickTime, 64x48, 1 s
    Vp9Webm,     // VP9 + Opus in WebM, 161x91 (odd sides), 1 s
    MjpegAvi,    // MJPEG in AVI, 64x48, 1 s
    RotatedMp4,  // H.264 64x48 shown turned by 90 degrees
    H264Mkv,     // the ramp in Matroska
    BrokenMp4,   // an MP4 header followed by noise
};

inline const TempDir& clip_dir() {
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    return *dir;
}

inline std::string make_clip(Clip which) {
    const TempDir& dir = clip_dir();
    const std::string ff = system_ffmpeg();
    auto ffmpeg = [&](std::vector<std::string> rest) {
        std::vector<std::string> a = {"-v", "error", "-nostdin", "-y"};
        a.insert(a.end(), rest.begin(), rest.end());
        run_tool(ff, a);
    };
    const std::vector<std::string> testsrc = {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1"};
    auto from_testsrc = [&](std::vector<std::string> rest) {
        std::vector<std::string> a = testsrc;
        a.insert(a.end(), rest.begin(), rest.end());
        ffmpeg(a);
    };
    switch (which) {
        case Clip::RampMp4: {
            const auto out = dir.file("ramp.mp4");
            ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=16:d=2", "-vf",
                    "geq=lum='16+T*100':cb=128:cr=128,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast", out});
            return out;
        }
        case Clip::HevcMov: {
            const auto out = dir.file("hevc.mov");
            from_testsrc({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v",
                          "hvc1", "-pix_fmt", "yuv420p", out});
            return out;
        }
        case Clip::Vp9Webm: {
            const auto out = dir.file("vp9.webm");
            ffmpeg({"-f", "lavfi", "-i", "testsrc=s=161x91:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                    "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", out});
            return out;
        }
        case Clip::MjpegAvi: {
            const auto out = dir.file("mjpeg.avi");
            from_testsrc({"-c:v", "mjpeg", out});
            return out;
        }
        case Clip::RotatedMp4: {
            const auto plain = dir.file("plain.mp4"), out = dir.file("rotated.mp4");
            from_testsrc({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain});
            ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", out});
            return out;
        }
        case Clip::H264Mkv: {
            const auto out = dir.file("ramp.mkv");
            ffmpeg({"-i", make_clip(Clip::RampMp4), "-c", "copy", out});
            return out;
        }
        case Clip::BrokenMp4: {
            const auto out = dir.file("broken.mp4");
            std::ofstream broken(out, std::ios::binary);
            broken.write("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24);
            for (int i = 0; i < 4000; ++i) broken.put(static_cast<char>((i * 7919) % 251));
            return out;
        }
    }
    return {};
}

inline const std::string& clip(Clip which) {
    static std::mutex m;
    static std::map<Clip, std::string> made;
    std::lock_guard<std::mutex> lock(m);
    auto it = made.find(which);
    if (it == made.end()) it = made.emplace(which, make_clip(which)).first;
    return it->second;
}

}  // namespace kestil::testing
