// The frame source of the image code, answered by ffmpeg frame grabs.
#include "media/video/install_frame_source.h"

#include <memory>
#include <optional>
#include <string>

#include "media/imaging/frame_source.h"
#include "media/video/video_frames.h"

namespace kestil::video {
namespace {

class FfmpegFrameSource final : public imaging::FrameSource {
public:
    // Without a tool the located ffmpeg is asked for, on first need.
    explicit FfmpegFrameSource(std::optional<FfmpegTool> tool) : tool_(std::move(tool)) {}

    bool located() const override { return tool().program.has_value(); }

    imaging::FrameResult grab_video_frame(std::string_view path, std::string_view stream,
                                          std::string_view filter_prefix, std::uint32_t box,
                                          const CancelFlag* cancel) const override {
        return video::grab_video_frame(tool(), std::string(path), std::string(stream), std::string(filter_prefix),
                                       box, cancel);
    }

private:
    FfmpegTool tool() const { return tool_ ? *tool_ : process_ffmpeg(); }

    std::optional<FfmpegTool> tool_;
};

}  // namespace

void install_frame_source() { imaging::set_frame_source(std::make_shared<FfmpegFrameSource>(std::nullopt)); }

void install_frame_source(FfmpegTool ff) {
    imaging::set_frame_source(std::make_shared<FfmpegFrameSource>(std::move(ff)));
}

}  // namespace kestil::video
