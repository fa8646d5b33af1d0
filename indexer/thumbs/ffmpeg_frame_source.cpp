// Frame grabs through the ffmpeg runner.
#include "indexer/thumbs/ffmpeg_frame_source.h"

#include "indexer/video/video_frames.h"

namespace kestil::thumbs {
namespace {

class FfmpegFrameSource final : public imaging::FrameSource {
public:
    explicit FfmpegFrameSource(video::FfmpegTool tool) : tool_(std::move(tool)) {}
    bool located() const override { return tool_.program.has_value(); }
    Result<std::vector<std::uint8_t>> grab_video_frame(std::string_view path, std::string_view stream,
                                                       std::string_view filter_prefix, std::uint32_t box,
                                                       const imaging::CancelFlag* cancel) const override {
        // A stop is seen before the run starts; a run already going is ended by the media-process
        // shutdown, which the service's stop goes with.
        if (imaging::cancelled(cancel)) return err(std::string(video::kCancelledText));
        return video::grab_video_frame(tool_, std::string(path), std::string(stream), std::string(filter_prefix), box,
                                       nullptr);
    }

private:
    video::FfmpegTool tool_;
};

}  // namespace

std::shared_ptr<const imaging::FrameSource> make_ffmpeg_frame_source(video::FfmpegTool tool) {
    return std::make_shared<FfmpegFrameSource>(std::move(tool));
}

}  // namespace kestil::thumbs
