// Serving classes and the head sniff.
#include "app/browse/media_serving.h"

#include <array>
#include <cstring>

#include "indexer/imaging/render_media.h"
#include "indexer/video/ffmpeg_locate.h"
#include "indexer/video/playability.h"
#include "indexer/video/proxy_name.h"

namespace kestil::browse {

namespace {

bool at(std::string_view s, std::size_t off, std::string_view sig) {
    return s.size() >= off + sig.size() && s.substr(off, sig.size()) == sig;
}

std::uint32_t le32(std::string_view s, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
    return v;
}
std::uint32_t be32(std::string_view s, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
    return v;
}

HeadFormat brand_scan(std::string_view w) {
    const std::uint32_t box = be32(w, 0);
    std::size_t limit = (box >= 12 && box <= w.size()) ? box : w.size();
    if (limit > 64) limit = 64;
    auto classify = [](std::string_view b) -> std::optional<HeadFormat> {
        for (auto h : {"avif", "avis", "heic", "heix", "hevc", "hevx", "mif1", "msf1"})
            if (b == h) return HeadFormat::Heif;
        if (b == "crx ") return HeadFormat::Cr3;
        return std::nullopt;
    };
    if (auto f = classify(w.substr(8, 4))) return *f;
    for (std::size_t off = 16; off + 4 <= limit; off += 4)
        if (auto f = classify(w.substr(off, 4))) return *f;
    return HeadFormat::Video;
}

bool ascii_case_at(std::string_view s, std::size_t off, std::string_view word) {
    if (s.size() < off + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = s[off + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

bool looks_like_markup(std::string_view w) {
    std::size_t i = at(w, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < w.size() && std::strchr("\t\n\f\r ", w[i]) && w[i] != '\0') ++i;
    return ascii_case_at(w, i, "<!doctype") || ascii_case_at(w, i, "<html") || ascii_case_at(w, i, "<?xml") ||
           ascii_case_at(w, i, "<svg");
}

bool is_video_extension(std::string_view ext) {
    for (auto e : {"mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"})
        if (ext == e) return true;
    return false;
}

std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

ServeClass direct(const char* mime) { return {ServeClass::Kind::Direct, mime}; }
ServeClass of(ServeClass::Kind k) { return {k, {}}; }

ServeClass playback_decision(const std::string& path, const MediaServices& s) {
    if (s.is_browser_playable && s.is_browser_playable(path)) return direct("video/mp4");
    if (s.can_make_proxies && s.can_make_proxies()) return of(ServeClass::Kind::Proxy);
    return of(ServeClass::Kind::Unsupported);
}

ServeClass by_extension(const std::string& ext, const std::string& path, const MediaServices& s) {
    if (ext == "jpeg" || ext == "jpg" || ext == "jpe") return direct("image/jpeg");
    if (ext == "webp") return direct("image/webp");
    if (ext == "png") return direct("image/png");
    if (ext == "gif") return direct("image/gif");
    if (ext == "bmp") return direct("image/bmp");
    if (ext == "tiff" || ext == "tif" || ext == "tga" || ext == "psd") return of(ServeClass::Kind::Convert);
    if (is_video_extension(ext)) return playback_decision(path, s);
    if (ext == "heic" || ext == "heif") return of(ServeClass::Kind::Convert);
    for (auto raw : {"cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"})
        if (ext == raw) return of(ServeClass::Kind::Convert);
    return of(ServeClass::Kind::Unsupported);
}

}  // namespace

HeadFormat sniff_head(std::string_view data) {
    const std::string_view w = data.substr(0, 64);
    if (w.empty()) return HeadFormat::Unknown;
    if (at(w, 0, "\xFF\xD8\xFF")) return HeadFormat::Jpeg;
    if (at(w, 0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return HeadFormat::Png;
    if (at(w, 0, "GIF87a") || at(w, 0, "GIF89a")) return HeadFormat::Gif;
    if (w.size() >= 12 && at(w, 0, "RIFF")) {
        if (at(w, 8, "WEBP")) return HeadFormat::WebP;
        if (at(w, 8, "AVI ") || at(w, 8, "AVIX")) return HeadFormat::Video;
        if (at(w, 8, "WAVE")) return HeadFormat::NonMedia;
        return HeadFormat::Unknown;
    }
    if (w.size() >= 18 && at(w, 0, "BM")) {
        const std::uint32_t h = le32(w, 14);
        if (h == 12 || h == 40 || h == 52 || h == 56 || h == 108 || h == 124) return HeadFormat::Bmp;
    }
    if (at(w, 0, std::string_view("8BPS\0\x01", 6))) return HeadFormat::Psd;
    if (at(w, 0, std::string_view("II*\0", 4)) || at(w, 0, std::string_view("MM\0*", 4))) return HeadFormat::Tiff;
    if (w.size() >= 12 && at(w, 4, "ftyp")) return brand_scan(w);
    if (at(w, 0, "\x1A\x45\xDF\xA3")) return HeadFormat::Video;
    if (at(w, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return HeadFormat::Video;
    if (looks_like_markup(w)) return HeadFormat::Html;
    for (std::string_view sig : {std::string_view("%PDF-"), std::string_view("PK\x03\x04"),
                                 std::string_view("PK\x05\x06"), std::string_view("Rar!\x1A\x07"),
                                 std::string_view("7z\xBC\xAF\x27\x1C"), std::string_view("\x1F\x8B\x08"),
                                 std::string_view("SQLite format 3\0", 16), std::string_view("\x7F" "ELF"),
                                 std::string_view("ID3"), std::string_view("fLaC"), std::string_view("OggS")}) {
        if (at(w, 0, sig)) return HeadFormat::NonMedia;
    }
    return HeadFormat::Unknown;
}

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
    s.render_jpeg = [](const std::string& path) -> Result<std::string> {
        auto jpeg = imaging::render_media_jpeg(path, kConvertedMaxSide, imaging::PermitClass::Foreground);
        if (!jpeg) return err(jpeg.error().text());
        return std::string(jpeg->begin(), jpeg->end());
    };
    s.proxy_path = [](const db::DataPaths& paths, const std::string& source) {
        return video::video_proxy_path(paths, source);
    };
    return s;
}

ServeClass classify_media_for_serving(std::string_view file_name, std::uint64_t size,
                                      std::optional<std::string_view> head, const std::string& path,
                                      const MediaServices& services) {
    const std::string ext = lower_extension(file_name);
    const bool video_ext = is_video_extension(ext);
    if (!head) return by_extension(ext, path, services);
    const HeadFormat f = sniff_head(*head);
    if (f == HeadFormat::Html || f == HeadFormat::NonMedia || size == 0) return of(ServeClass::Kind::Unsupported);
    if (video_ext) {
        switch (f) {
            case HeadFormat::Video: return playback_decision(path, services);
            case HeadFormat::Unknown: return by_extension(ext, path, services);
            default: return of(ServeClass::Kind::Unsupported);
        }
    }
    switch (f) {
        case HeadFormat::Jpeg: return direct("image/jpeg");
        case HeadFormat::Png: return direct("image/png");
        case HeadFormat::Gif: return direct("image/gif");
        case HeadFormat::WebP: return direct("image/webp");
        case HeadFormat::Bmp: return direct("image/bmp");
        case HeadFormat::Psd:
        case HeadFormat::Tiff:
        case HeadFormat::Heif:
        case HeadFormat::Cr3: return of(ServeClass::Kind::Convert);
        case HeadFormat::Video: return playback_decision(path, services);
        default: return by_extension(ext, path, services);
    }
}

}  // namespace kestil::browse
