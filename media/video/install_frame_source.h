// Hands the ffmpeg frame grabber to the image code, which reaches videos only through its frame source.
#pragma once

#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

// Installs the located ffmpeg (found on first need) as the process-wide frame source. Start-up calls
// it once; calling it again replaces the source with an equal one.
void install_frame_source();

// The same for a given ffmpeg, for tests.
void install_frame_source(FfmpegTool ff);

}  // namespace kestil::video
