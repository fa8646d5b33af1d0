// Extension predicates: which files are worth a thumbnail job, and which decoder road a name promises.
#pragma once

#include <string>
#include <string_view>

namespace kestil::imaging {

bool is_raw_extension(std::string_view path);
bool is_video_extension(std::string_view path);
bool is_heif_extension(std::string_view path);
bool is_heif_or_video_extension(std::string_view path);

// Pictures the in-process decoders read (HEIF included), camera RAW, and videos when a frame source
// (ffmpeg) is available. TIFF is never thumbnailable by extension.
bool is_thumbnailable_image(std::string_view path);

}  // namespace kestil::imaging
