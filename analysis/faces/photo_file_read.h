// Reading a photo whole for face analysis: capped, so a multi-gigabyte file under a photo's name fails
// instead of filling memory, and under the background read permit of the file's disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/faces/face_error.h"

namespace kestil::faces {

inline constexpr std::uint64_t kMaxPhotoFileBytes = 512ull << 20;

// I/O errors keep the system's error number (io_error_is_not_found tells a vanished file); a file that
// is not regular, or larger than max_bytes by its size or while being read, is an I/O error too.
FaceResult<std::vector<std::uint8_t>> read_photo_file(const std::string& path,
                                                      std::uint64_t max_bytes = kMaxPhotoFileBytes);

}  // namespace kestil::faces
