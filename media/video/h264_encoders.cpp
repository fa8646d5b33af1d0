// The Linux H.264 encoder table: hardware encoders first, the software one last.
#include "media/video/h264_encoders.h"

namespace kestil::video {

const std::vector<H264Encoder>& h264_encoders() {
    // Hardware encoders want their own pixel formats: QSV takes NV12 frames from memory,
    // VAAPI wants NV12 frames uploaded to the device named before the input.
    static const std::vector<H264Encoder> list = {
        {"h264_nvenc", {"-hwaccel", "cuda"}, "format=yuv420p", {}},
        {"h264_qsv", {}, "format=nv12", {}},
        {"h264_vaapi", {"-vaapi_device", "/dev/dri/renderD128"}, "format=nv12,hwupload", {}},
        {"libx264", {}, "format=yuv420p", {"-preset", "veryfast"}},
    };
    return list;
}

TranscodeLock& transcode_lock() {
    static TranscodeLock lock;
    return lock;
}

std::vector<std::size_t> encoder_try_order(std::size_t preferred) {
    const std::size_t n = h264_encoders().size();
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < n; ++k) order.push_back((preferred + k) % n);
    return order;
}

}  // namespace kestil::video
