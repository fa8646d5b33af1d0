// Serving classes through the video side's classification, and the program's media services.
#include "app/browse/media_serving.h"

#include <span>

#include "media/imaging/render_media.h"
#include "media/video/ffmpeg_locate.h"
#include "media/video/playability.h"
#include "media/video/proxy_name.h"

namespace kestil::browse {

namespace {

// The order matters: a video that plays as it is goes out directly, and a playback copy is
// considered only after the probe said no. A service left empty counts as a no, because calling an
// empty std::function would throw. The proxy class carries no MIME type here; serve_original_media
// supplies it.
ServeClass playback_decision(const std::string& path, const MediaServices& s) {
    if (s.is_browser_playable && s.is_browser_playable(path)) return {ServeClass::Kind::Direct, "video/mp4"};
    if (s.can_make_proxies && s.can_make_proxies()) return {ServeClass::Kind::Proxy, {}};
    return {ServeClass::Kind::Unsupported, {}};
}

}  // namespace

// Converted pictures are at most this long on their longer side.
constexpr std::uint32_t kConvertedMaxSide = 2560;

MediaServices default_media_services() {
    MediaServices s;
    s.is_browser_playable = [](const std::string& path) { return video::is_browser_playable(path); };
    s.can_make_proxies = [] { return video::locate_ffmpeg().has_value(); };
    s.downscale_jpeg = [](std::uint32_t max, std::string jpeg) -> std::optional<std::string> {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(jpeg.data());
        auto scaled = imaging::downscale_jpeg(std::span<const std::uint8_t>(bytes, jpeg.size()), max);
        // An error is served like "no smaller picture": the file as it is.
        if (!scaled || !*scaled) return std::nullopt;
        return std::string((*scaled)->begin(), (*scaled)->end());
    };
    // The converter's error is flattened to text; serve_original_media looks only at success and
    // picks 415 or 404 itself.
    s.render_jpeg = [](const std::string& path) -> Result<std::string> {
        auto jpeg = imaging::render_media_jpeg(path, kConvertedMaxSide, media::ReadClass::interactive);
        if (!jpeg) return err(jpeg.error().text());
        return std::string(jpeg->begin(), jpeg->end());
    };
    s.proxy_path = [](const DataPaths& paths, const std::string& source) {
        return video::video_proxy_path(paths, source);
    };
    return s;
}

ServeClass classify_media_for_serving(std::string_view file_name, std::uint64_t size,
                                      std::optional<std::string_view> head, const std::string& path,
                                      const MediaServices& services) {
    // Stays empty when the head could not be read, and then the size is not passed on either.
    std::optional<imaging::FileHead> sniffed;
    if (head) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(head->data());
        sniffed = imaging::FileHead{size, imaging::sniff_media_format(std::span<const std::uint8_t>(bytes, head->size()))};
    }
    // The probe is handed over as a callback, so it costs nothing unless classify_serving asks for
    // it. The lambda holds references to path and services, so it must not be kept beyond this
    // call.
    return video::classify_serving(file_name, sniffed, [&] { return playback_decision(path, services); });
}

}  // namespace kestil::browse
