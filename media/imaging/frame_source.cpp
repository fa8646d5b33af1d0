// The process-wide frame source and the built-in stand-in used until ffmpeg support is installed.
#include "media/imaging/frame_source.h"

#include <mutex>

namespace kestil::imaging {
namespace {

// Keeps one shared pointer to the current frame grabber behind a mutex, starting with a class that
// refuses each grab; callers get their own copy of the pointer, so a grabber replaced during a
// grab lives until its last user lets go.
class NoFrameSource final : public FrameSource {
public:
    bool located() const override { return false; }
    FrameResult grab_video_frame(std::string_view, std::string_view, std::string_view, std::uint32_t,
                                 const CancelFlag*) const override {
        return err(FrameGrabError{kFfmpegNotFound});
    }
};

std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const FrameSource>& installed() {
    static std::shared_ptr<const FrameSource> source = std::make_shared<NoFrameSource>();
    return source;
}

}  // namespace

std::shared_ptr<const FrameSource> frame_source() {
    std::lock_guard lock(source_mutex());
    return installed();
}

void set_frame_source(std::shared_ptr<const FrameSource> source) {
    std::lock_guard lock(source_mutex());
    // Null is turned into the refusing source here, so frame_source() has no null to hand out.
    installed() = source ? std::move(source) : std::make_shared<NoFrameSource>();
}

}  // namespace kestil::imaging
