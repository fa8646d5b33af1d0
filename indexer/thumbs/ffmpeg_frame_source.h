// The decoders' frame source backed by the located ffmpeg program, so video thumbnails come from
// the same runner (and the same shutdown refusal) as every other ffmpeg run.
#pragma once

#include <memory>

#include "indexer/imaging/frame_source.h"
#include "indexer/video/ffmpeg_locate.h"

namespace kestil::thumbs {

std::shared_ptr<const imaging::FrameSource> make_ffmpeg_frame_source(video::FfmpegTool tool);

}  // namespace kestil::thumbs
