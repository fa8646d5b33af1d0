// Motion photos: a JPEG whose XMP data announces a video appended at the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestil::media {

// The XMP packets of a JPEG's APP1 segments that lie wholly inside `jpeg`, joined.
std::string xmp_of_jpeg(std::span<const std::uint8_t> jpeg);

// Length in bytes of the appended video that `xmp` announces (GCamera:MicroVideoOffset, or the
// Length of the MotionPhoto item of a Container:Directory); empty when it announces none or
// the length does not fit inside a file of `file_size` bytes.
std::optional<std::uint64_t> motion_photo_video_length(std::string_view xmp, std::uint64_t file_size);

}  // namespace kestil::media
