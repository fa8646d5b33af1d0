// The head of a JPEG file, read up to its first scan without the rest: the header, what the
// decoder will hold for the frame and the EXIF orientation all sit before the first scan, so
// estimates made from the head are those the whole file gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/imaging/jpeg_turbo.h"

namespace kestil::imaging {

struct JpegHead {
    std::uint64_t file_size = 0;
    std::vector<std::uint8_t> bytes;  // from the start of the file, through the first scan's header
    JpegHeader header;
};

// Nothing when the file cannot be read, is no JPEG, or its header is not within its first MiB.
std::optional<JpegHead> read_jpeg_head(const std::string& path);

}  // namespace kestil::imaging
