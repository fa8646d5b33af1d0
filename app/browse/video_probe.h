// Whether a video's first video stream is H.264, which the webview plays as it is.
#pragma once

#include <string>

namespace kestil::browse {

// Reads the container's stream headers (no decoding). False when the file cannot be
// opened or has no video stream.
bool first_video_stream_is_h264(const std::string& path);

}  // namespace kestil::browse
