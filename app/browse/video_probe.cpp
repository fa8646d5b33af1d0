// The H.264 playback probe through libavformat.
#include "app/browse/video_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <memory>

namespace kestil::browse {

bool first_video_stream_is_h264(const std::string& path) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    AVFormatContext* raw = nullptr;
    // "file:" keeps a name that looks like a protocol from choosing another reader.
    const std::string url = "file:" + path;
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> ctx(&raw, avformat_close_input);
    const int idx = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) {
        if (avformat_find_stream_info(raw, nullptr) < 0) return false;
    }
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVCodecParameters* par = raw->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->codec_id == AV_CODEC_ID_H264;
    }
    return false;
}

}  // namespace kestil::browse
