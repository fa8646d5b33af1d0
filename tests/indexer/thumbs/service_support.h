// Starting the thumbnail service in tests: fixed worker count, no governor unless asked, no ffmpeg
// search, and fake builders for jobs whose decoding is not the point of the test.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "indexer/thumbs/thumbnail_service.h"
#include "tests/indexer/thumbs/thumb_fixture.h"

namespace kestil::thumbs::testing {

inline constexpr std::uint64_t kTestGiB = 1024ull * 1024 * 1024;

inline ThumbnailServiceConfig test_config(ThumbLibrary& lib, EventLog& log, std::string workers = "4") {
    ThumbnailServiceConfig c;
    c.paths = lib.paths();
    c.fixed_workers_env = std::move(workers);
    c.emit = log.emitter();
    c.probe = SystemProbe{[] { return 16u; },
                          [] { return std::optional<platform::MemoryStatus>({64 * kTestGiB, 32 * kTestGiB}); }};
    return c;
}

inline std::unique_ptr<ThumbnailService> start_service(ThumbnailServiceConfig config) {
    auto s = ThumbnailService::start(std::move(config));
    if (!s) throw std::runtime_error(s.error());
    return std::move(s).value();
}

// A small stand-in thumbnail: its bytes name the path, its size is w x h.
inline imaging::ThumbnailImage fake_thumbnail(std::string_view path, std::uint32_t w = 256, std::uint32_t h = 192) {
    imaging::ThumbnailImage t;
    t.jpeg.assign(path.begin(), path.end());
    t.color = 0x112233;
    t.width = w;
    t.height = h;
    return t;
}

// Every photo builds as fake_thumbnail; the sniff says "video"; sprites fail.
inline JobTools fake_tools() {
    JobTools t;
    t.build_thumbnail = [](std::string_view path, media::ReadClass, const CancelFlag*) {
        return imaging::ThumbnailOutcome::built(fake_thumbnail(path));
    };
    t.sniff_file = [](std::string_view, media::ReadClass) -> Result<imaging::FileHead> {
        return imaging::FileHead{1000, imaging::MediaFormat::Video};
    };
    t.sprite_frames = [](const std::string&, std::optional<std::int64_t>,
                         const CancelFlag*) -> Result<video::SpriteImage> { return err("no sprite"); };
    return t;
}

// A gate that holds builds until opened, and counts how many are inside it.
class BuildGate {
public:
    void enter() {
        std::unique_lock l(m_);
        ++inside_;
        changed_.notify_all();
        changed_.wait(l, [&] { return open_; });
        --inside_;
    }
    bool wait_inside(int n) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, std::chrono::seconds(60), [&] { return inside_ >= n; });
    }
    int inside() {
        std::lock_guard l(m_);
        return inside_;
    }
    void open() {
        std::lock_guard l(m_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool open_ = false;
};

// Media registered for a fake frame grabber: videos count as thumbnailable. Its grabs give no
// frame: as ffmpeg that ran to its end, or (`file_has_none` false) as one that never got to the file.
struct LocatedFrames final : imaging::FrameSource {
    explicit LocatedFrames(bool file_has_none = true) : file_has_none(file_has_none) {}
    bool located() const override { return true; }
    imaging::FrameResult grab_video_frame(std::string_view, std::string_view, std::string_view, std::uint32_t,
                                         const CancelFlag*) const override {
        if (!file_has_none) return err(imaging::FrameGrabError{"ffmpeg timed out after 180 seconds", false});
        return err(imaging::FrameGrabError{"no frames here", true});
    }
    bool file_has_none;
};

}  // namespace kestil::thumbs::testing
