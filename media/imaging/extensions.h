// Extension predicates: which files are worth a thumbnail job, and which decoder road a name promises.
#pragma once

#include <string>
#include <string_view>

namespace kestil::imaging {

// The text after the last dot of the file name, ASCII letters lower-cased; empty when the name has no
// dot, when its only dot is its first character, for "..", and when the extension is not valid UTF-8.
std::string file_extension_lower(std::string_view path);

// The same, written into `out` (whose storage is reused), for callers that look at many names.
void file_extension_lower_into(std::string_view path, std::string& out);

bool is_raw_extension(std::string_view path);
bool is_video_extension(std::string_view path);
bool is_heif_extension(std::string_view path);
bool is_heif_or_video_extension(std::string_view path);

// Pictures the in-process decoders read (HEIF included), camera RAW, and videos when a frame source
// (ffmpeg) is available. TIFF is never thumbnailable by extension.
bool is_thumbnailable_image(std::string_view path);

}  // namespace kestil::imaging
