// The seam to the external frame grabber (ffmpeg): video frames for thumbnails and renders. The ffmpeg
// code installs its implementation at start-up; until then every grab answers "ffmpeg not found".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/cancel_flag.h"

namespace kestil::imaging {

// Why a grab gave no frame. Only `file_has_none` (ffmpeg ran to its end and took no frame from the
// file) says something about the file; not found, not started, timed out or cancelled do not.
struct FrameGrabError {
    std::string text;
    bool file_has_none = false;
};

using FrameResult = Result<std::vector<std::uint8_t>, FrameGrabError>;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Whether a working frame grabber was found.
    virtual bool located() const = 0;
    // One frame of `path` from the input stream label ("0:v:0" or "0:g:0"), through `filter_prefix`
    // (text put in front of the scaler, may be empty), fitted inside box x box, as encoded bytes (PNG).
    virtual FrameResult grab_video_frame(std::string_view path, std::string_view stream,
                                         std::string_view filter_prefix, std::uint32_t box,
                                         const CancelFlag* cancel) const = 0;
};

// The installed source; never null.
std::shared_ptr<const FrameSource> frame_source();
// Installs a source (null restores the built-in one that finds nothing).
void set_frame_source(std::shared_ptr<const FrameSource> source);

// The one text of every frame grab or ffmpeg run that finds no ffmpeg.
inline constexpr const char* kFfmpegNotFound = "ffmpeg not found";

}  // namespace kestil::imaging
