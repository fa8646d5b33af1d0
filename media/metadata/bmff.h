// A small ISO base media file format (box) reader: box walking with bounds, and the parts of a
// HEIF/AVIF file that the scan needs (primary image size, Exif item location).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "media/metadata/byte_source.h"

namespace kestil::media::bmff {

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(static_cast<unsigned char>(s[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(s[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(s[2])) << 8) | std::uint32_t(static_cast<unsigned char>(s[3]));
}

struct Box {
    std::uint32_t type = 0;
    std::uint64_t start = 0;    // first byte of the box header
    std::uint64_t payload = 0;  // first byte after the header
    std::uint64_t end = 0;      // one past the last byte
};

// Boxes visited per call; a file with more is treated as damaged beyond that point.
inline constexpr int kMaxBoxesPerLevel = 4096;

// Calls `visit` for each box in [begin, end); stops at the first malformed header or when
// `visit` returns false. A box whose size passes `end` is clipped to it.
void for_each_box(const ByteSource& src, std::uint64_t begin, std::uint64_t end,
                  const std::function<bool(const Box&)>& visit);
std::optional<Box> find_box(const ByteSource& src, std::uint64_t begin, std::uint64_t end, std::uint32_t type);

// True when the first box is an `ftyp` naming a HEIF or AVIF brand.
bool is_heif(const ByteSource& src);
// True when the first box is an `ftyp` (any brand): the QuickTime/MP4 family.
bool has_ftyp(const ByteSource& src);

struct HeifInfo {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> primary_size;  // ispe of the primary item
    std::optional<std::pair<std::uint64_t, std::uint64_t>> exif_item;    // file offset and length
};

std::optional<HeifInfo> read_heif_info(const ByteSource& src);

// Width and height (integer part of tkhd's 16.16 values) of the first video track of a
// QuickTime/MP4 movie; empty when there is none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_video_track_size(const ByteSource& src);

}  // namespace kestil::media::bmff
