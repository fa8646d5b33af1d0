// The serving classification: sniffed content first, the extension as fallback,
// and the playability probe for videos.
#include "media/video/serve_class.h"

#include "common/file_extension.h"
#include "common/path_key.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"

namespace kestil::video {

namespace {

using Kind = ServeClass::Kind;
using imaging::MediaFormat;

// Decides how a file is served by weighing its sniffed format against its extension.
// classify_media_for_serving reads the head and hands classify_serving a playback callback;
// classify_serving settles clear cases from the content and falls back to by_extension when the
// head is missing or the format is inconclusive. The callback runs only once a file has been
// judged to be a video, so pictures never cost an ffmpeg probe.
ServeClass direct(const char* mime) { return ServeClass{Kind::Direct, mime}; }
ServeClass of(Kind k) { return ServeClass{k, {}}; }

ServeClass by_extension(std::string_view path, const std::function<ServeClass()>& playback) {
    const std::string ext = file_extension_lower(path);
    if (ext == "jpeg" || ext == "jpg" || ext == "jpe") return direct("image/jpeg");
    if (ext == "webp") return direct("image/webp");
    if (ext == "png") return direct("image/png");
    if (ext == "gif") return direct("image/gif");
    if (ext == "bmp") return direct("image/bmp");
    // These pictures are served only after conversion, so they carry no mime type.
    if (ext == "tiff" || ext == "tif" || ext == "tga" || ext == "psd") return of(Kind::Convert);
    if (imaging::is_video_extension(path)) return playback();
    if (imaging::is_heif_extension(path) || imaging::is_raw_extension(path)) return of(Kind::Convert);
    return of(Kind::Unsupported);
}

}  // namespace

ServeClass classify_serving(std::string_view path, const std::optional<imaging::FileHead>& head,
                            const std::function<ServeClass()>& playback) {
    if (!head) return by_extension(path, playback);
    const bool video_ext = imaging::is_video_extension(path);
    const MediaFormat f = head->format;
    const bool still = f == MediaFormat::Jpeg || f == MediaFormat::Png || f == MediaFormat::Gif ||
                       f == MediaFormat::WebP || f == MediaFormat::Bmp || f == MediaFormat::Psd ||
                       f == MediaFormat::Tiff;
    // Content overrules the name here: an empty file, a web page or a still picture named like a
    // video is refused before the callback could start a probe.
    if (f == MediaFormat::Html || f == MediaFormat::NonMedia || head->size == 0 || (still && video_ext))
        return of(Kind::Unsupported);
    if (video_ext) {
        // HEIF and CR3 are left out of the still test above because they are convertible under a
        // picture name; under a video name they are refused as well.
        if (f == MediaFormat::Heif || f == MediaFormat::Cr3) return of(Kind::Unsupported);
        if (f == MediaFormat::Video) return playback();
        return by_extension(path, playback);
    }
    // The name no longer matters for a recognised format: JPEG bytes in "a.png" are served as
    // image/jpeg, and a video in "a.dat" goes to the callback.
    switch (f) {
        case MediaFormat::Jpeg: return direct("image/jpeg");
        case MediaFormat::Png: return direct("image/png");
        case MediaFormat::Gif: return direct("image/gif");
        case MediaFormat::WebP: return direct("image/webp");
        case MediaFormat::Bmp: return direct("image/bmp");
        case MediaFormat::Psd:
        case MediaFormat::Tiff:
        case MediaFormat::Heif:
        case MediaFormat::Cr3: return of(Kind::Convert);
        case MediaFormat::Video: return playback();
        default: return by_extension(path, playback);
    }
}

ServeClass classify_media_for_serving(const FfmpegTool& ff, PlayabilityCache& cache, const std::string& path) {
    std::optional<imaging::FileHead> head;
    // A failed read leaves head empty, which sends classify_serving to the extension instead of
    // ending in an error.
    if (auto read = imaging::read_regular_file_limited(path, media::ReadClass::interactive)) head = *read;
    return classify_serving(path, head, [&] {
        if (is_browser_playable(ff, cache, path)) return direct("video/mp4");
        // A proxy has to be made by ffmpeg, so without the program the video is reported as
        // Unsupported.
        return of(ff.program ? Kind::Proxy : Kind::Unsupported);
    });
}

ServeClass classify_media_for_serving(const std::string& path) {
    return classify_media_for_serving(process_ffmpeg(), playability_cache(), path);
}

}  // namespace kestil::video
