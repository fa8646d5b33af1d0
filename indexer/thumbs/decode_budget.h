// The memory a thumbnail build holds at its peak, and the one budget that bounds it across the
// worker threads: a worker takes its job's share before decoding and gives it back after, so
// pictures decoded at full size (PNG, HEIF, camera RAW) never pile up one per worker.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/byte_budget.h"

namespace kestil::thumbs {

// Bytes of decoded pictures and whole files the workers may hold at once: with what a build
// holds beside them and the rest of the program, scanning and thumbnailing stay under about
// half a gigabyte whatever the pictures.
inline constexpr std::uint64_t kThumbnailDecodeBudget = 352ull << 20;

// The process's budget for thumbnail builds.
ByteBudget& thumbnail_decode_budget();

// From the file's size and header alone: the file's bytes (the picture roads read it whole)
// and the decoded picture (a JPEG at the DCT scale the thumbnail needs, and the full-size coefficients
// a progressive one keeps; a PNG without
// interlacing only the rows its decoder and the resampler keep, and the thumbnail; other
// pictures at full size, three bytes a pixel); a camera RAW or an unreadable header by its
// file's size; a video only the small frame ffmpeg sends back (it decodes in its own process).
std::uint64_t thumbnail_decoded_bytes(std::string_view path);

}  // namespace kestil::thumbs
