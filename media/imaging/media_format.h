// Content sniffing: what a media file really is, judged from its first 64 bytes alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestil::imaging {

// Declared order matters: callers test "any member after Tiff".
enum class MediaFormat : std::uint8_t {
    Jpeg,
    Png,
    Gif,
    WebP,
    Bmp,
    Psd,
    Tiff,
    Heif,
    Cr3,
    Video,
    Html,
    NonMedia,
    Unknown,
};

inline constexpr std::size_t kSniffWindow = 64;

std::string_view media_format_name(MediaFormat format);

// Classifies data of any length; only the first kSniffWindow bytes matter. Never fails.
MediaFormat sniff_media_format(std::span<const std::uint8_t> data);

// The HTML test of the sniffer: a doctype or an opening html tag after an optional byte-order mark
// and white space, ending at a word boundary.
bool looks_like_html(std::span<const std::uint8_t> data);

// Whether an ISO base media brand decides the content: Heif, Cr3, or (not decisive) Unknown.
MediaFormat classify_isobmff_brand(std::span<const std::uint8_t, 4> brand);

}  // namespace kestil::imaging
