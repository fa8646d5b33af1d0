// What a media file really is, from its first 64 bytes, and what its name claims.
// The playability probe, the proxy maker and the serving class decide on this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::video {

// Declared order matters: callers compare against it.
enum class MediaFormat { Jpeg, Png, Gif, WebP, Bmp, Psd, Tiff, Heif, Cr3, Video, Html, NonMedia, Unknown };

MediaFormat sniff_media_format(std::string_view data);
bool looks_like_html(std::string_view data);

struct SniffedFile {
    std::uint64_t size = 0;  // from the file system, not from the bytes read
    MediaFormat format = MediaFormat::Unknown;
};

// Reads at most 64 bytes of a regular file ("not a regular file" for anything else).
Result<SniffedFile> read_regular_file_limited(const std::string& path);

// The extension after the last "." of the file name, ASCII lower-cased; empty when
// there is none, when the name's only "." is its first character, for "..", and when
// the extension is not valid UTF-8.
std::string file_extension_lower(std::string_view path);

enum class MediaKind { Photo, Video, None };
MediaKind media_kind_by_extension(std::string_view path);

}  // namespace kestil::video
