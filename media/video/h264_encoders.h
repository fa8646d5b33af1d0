// The H.264 encoders a proxy transcode or a video export may use, tried in a rotating
// order that starts with the one that worked last, and the lock that lets only one
// transcode or export run at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_mutex.h"

namespace kestil::video {

struct H264Encoder {
    std::string_view name;                    // the value of "-c:v"
    std::vector<std::string_view> pre_input;  // arguments placed before "-i"
    std::string_view pixel_tail;              // ends the video filter: pixel format, upload
    std::vector<std::string_view> extra;      // encoder options after "-c:v" name
};

// "h264_nvenc", "h264_qsv", "h264_vaapi", "libx264", in this order.
const std::vector<H264Encoder>& h264_encoders();

// Held for the whole of a proxy transcode or a video export. A poisoned lock is taken
// anyway. `preferred_encoder` is the index of the encoder of the last success.
struct TranscodeState {
    std::size_t preferred_encoder = 0;
};
using TranscodeLock = PoisonMutex<TranscodeState>;
TranscodeLock& transcode_lock();

// Indexes into h264_encoders() in the order to try them, starting at `preferred`.
std::vector<std::size_t> encoder_try_order(std::size_t preferred);

}  // namespace kestil::video
