// libavformat behind a bounded, self-owned I/O context: only header parsing (and, where the
// header lacks the picture size, the parser over the first packets), no decoding.
#include "media/metadata/video_metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "media/metadata/bmff.h"
#include "media/metadata/iso6709.h"
#include "media/metadata/motion_photo.h"
#include "media/io/read_permits.h"

namespace kestil::media {

namespace {

constexpr int kIoBufferBytes = 32 * 1024;
// The demuxers a video file may be read with; probing may name any other, which is refused.
constexpr const char* kVideoDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,asf";
// Head of the file searched for a motion photo's XMP data.
constexpr std::uint64_t kMotionPhotoHeadBytes = 128 * 1024;
// Packets read, at most, for a picture size that the container's header does not hold.
constexpr int kSizePackets = 64;

struct WindowReader {
    const FileSource* src;
    std::uint64_t pos = 0;
};

int read_window(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<WindowReader*>(opaque);
    const std::uint64_t left = r->src->size() - std::min(r->pos, r->src->size());
    if (left == 0 || size <= 0) return AVERROR_EOF;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    if (!r->src->read_exact(r->pos, std::span<std::uint8_t>(buf, n))) return AVERROR(EIO);
    r->pos += n;
    return static_cast<int>(n);
}

std::int64_t seek_window(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<WindowReader*>(opaque);
    const auto size = static_cast<std::int64_t>(r->src->size());
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    std::int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = static_cast<std::int64_t>(r->pos) + offset; break;
        case SEEK_END: target = size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > size) return AVERROR(EINVAL);
    r->pos = static_cast<std::uint64_t>(target);
    return target;
}

// Demuxers that reference other files (data references, playlists) get nothing.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void quiet_libav() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Owns the format context and the custom I/O context (which avformat leaves to its caller).
struct Demuxer {
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;
    ~Demuxer() {
        if (ctx) avformat_close_input(&ctx);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

const char* meta(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e ? e->value : nullptr;
}

// Streams (MPEG-TS, for one) whose header gives no picture size: the demuxer's parser reads it
// from the codec's sequence header in the first packets, cropping applied, without decoding.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parsed_picture_size(AVFormatContext* ctx, AVStream* video) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i] != video) ctx->streams[i]->discard = AVDISCARD_ALL;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return std::nullopt;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for (int n = 0; n < kSizePackets && av_read_frame(ctx, packet) >= 0; ++n) {
        av_packet_unref(packet);
        const AVCodecParserContext* parser = av_stream_get_parser(video);
        if (parser && parser->width > 0 && parser->height > 0) {
            size = std::pair{static_cast<std::uint32_t>(parser->width), static_cast<std::uint32_t>(parser->height)};
            break;
        }
    }
    av_packet_free(&packet);
    return size;
}

bool is_picture_or_sound(const AVStream* s) {
    const AVMediaType type = s->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
           type == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

Result<TrackInfo> read_track_info(const FileSource& window) {
    quiet_libav();
    WindowReader reader{&window, 0};
    Demuxer d;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return err("out of memory");
    d.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &reader, read_window, nullptr, seek_window);
    if (!d.io) {
        av_free(buffer);
        return err("out of memory");
    }
    d.ctx = avformat_alloc_context();
    if (!d.ctx) return err("out of memory");
    d.ctx->pb = d.io;
    d.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.ctx->io_open = refuse_nested_open;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kVideoDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int rc = avformat_open_input(&d.ctx, "", nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        d.ctx = nullptr;  // freed by the failed open
        return err("not a recognised video container");
    }

    TrackInfo info;
    const AVDictionary* md = d.ctx->metadata;
    if (const char* model = meta(md, "com.apple.quicktime.model")) info.model = model;
    else if (const char* m = meta(md, "model")) info.model = m;

    // The QuickTime creation date carries the zone offset; the movie header's time is UTC.
    const char* created = meta(md, "com.apple.quicktime.creationdate");
    std::optional<DateTimeValue> date = created ? parse_iso8601_datetime(created) : std::nullopt;
    AVStream* video = nullptr;
    for (unsigned i = 0; i < d.ctx->nb_streams; ++i) {
        AVStream* s = d.ctx->streams[i];
        if (is_picture_or_sound(s)) ++info.stream_count;
        if (!video && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = s;
    }
    if (!date) {
        const char* utc = meta(md, "creation_time");
        if (!utc && video) utc = meta(video->metadata, "creation_time");
        if (utc) date = parse_iso8601_datetime(utc);
    }
    info.created = date;

    if (d.ctx->duration != AV_NOPTS_VALUE && d.ctx->duration >= 0)
        info.duration_ms = static_cast<std::uint64_t>(d.ctx->duration / (AV_TIME_BASE / 1000));
    if (video && video->codecpar->width > 0 && video->codecpar->height > 0) {
        info.width = static_cast<std::uint32_t>(video->codecpar->width);
        info.height = static_cast<std::uint32_t>(video->codecpar->height);
    } else if (std::string_view(d.ctx->iformat->name).starts_with("mov,")) {
        // The QuickTime demuxer fills the coded size only when frames are probed; the track
        // header already holds it.
        if (auto size = bmff::first_video_track_size(window)) {
            info.width = size->first;
            info.height = size->second;
        }
    } else if (video) {
        if (auto size = parsed_picture_size(d.ctx, video)) {
            info.width = size->first;
            info.height = size->second;
        }
    }
    md = d.ctx->metadata;  // reading packets may have replaced it
    const char* location = meta(md, "com.apple.quicktime.location.ISO6709");
    if (!location) location = meta(md, "location");
    if (location) info.location = parse_iso6709(location);
    return info;
}

Result<MediaMetadata> read_video_metadata(const std::string& path) {
    auto permit = acquire_disk_permit(path, ReadClass::background);
    auto file = FileSource::open(path);
    if (!file) return err(file.error());

    std::optional<FileSource> window;
    auto head = file->bytes(0, std::min(file->size(), kMotionPhotoHeadBytes));
    if (head && head->size() >= 3 && (*head)[0] == 0xFF && (*head)[1] == 0xD8 && (*head)[2] == 0xFF) {
        auto length = motion_photo_video_length(xmp_of_jpeg(*head), file->size());
        if (!length) return err("a JPEG without an appended video");
        auto w = file->window(file->size() - *length, *length);
        if (!w) return err(w.error());
        window.emplace(std::move(*w));
    }
    auto track = read_track_info(window ? *window : *file);
    if (!track) return err(track.error());

    MediaMetadata m;
    m.camera = track->model;
    if (track->created) {
        const CaptureTime t = exif_datetime_to_taken_at(*track->created);
        m.taken_at = t.taken_at;
        m.tz_offset_min = t.tz_offset_min;
    }
    if (track->duration_ms) m.duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(*track->duration_ms, INT64_MAX));
    m.width = track->width;
    m.height = track->height;
    m.gps = track->location;
    m.orientation = 1;
    return m;
}

}  // namespace kestil::media
