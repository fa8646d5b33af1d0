// The memory a thumbnail build holds at its peak, and the one budget that bounds it across the
// worker threads: a worker takes its job's share before decoding and gives it back after, so
// pictures decoded at full size (PNG, HEIF, camera RAW) never pile up one per worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/byte_budget.h"
#include "platform/memory_info.h"

namespace kestil::thumbs {

// Bytes of decoded pictures and whole files the workers may hold at once: a share of the
// machine's physical memory, so that with what a build holds beside them and the rest of the
// program, scanning and thumbnailing stay a small part of it whatever the pictures (under half a
// gigabyte on a machine of 24 GiB). A machine of unknown memory gets the floor.
inline constexpr std::uint64_t kDecodeBudgetShare = 64;  // one part in this many
inline constexpr std::uint64_t kDecodeBudgetFloor = 96ull << 20;
inline constexpr std::uint64_t kDecodeBudgetCeiling = 1ull << 30;
std::uint64_t thumbnail_decode_budget_bytes(const std::optional<platform::MemoryStatus>& memory);

// The process's budget for thumbnail builds, sized from the machine's memory when first used.
ByteBudget& thumbnail_decode_budget();

// From the file's size and header alone: the file's bytes (the picture roads read it whole)
// and the decoded picture (a JPEG at the DCT scale the thumbnail needs, and the coefficients a
// progressive one keeps: compact ones on the DC-only road, else the full-size ones; a PNG without
// interlacing only the rows its decoder and the resampler keep, and the thumbnail; other
// pictures at full size, three bytes a pixel); a camera RAW or an unreadable header by its
// file's size; a video only the small frame ffmpeg sends back (it decodes in its own process).
std::uint64_t thumbnail_decoded_bytes(std::string_view path);

}  // namespace kestil::thumbs
